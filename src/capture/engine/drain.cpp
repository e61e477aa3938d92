#include "capture/engine/drain.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "util/console.hpp"

namespace capture::mixer {
namespace {

struct StageMessages {
    std::string_view output_view;
    std::string_view resample;
};

constexpr StageMessages kSckMessages{"[mixer] SCK output view: ", "[mixer] SCK resample: "};
constexpr StageMessages kMicMessages{"[mixer] mic output view: ", "[mixer] mic resample: "};

void report(std::string_view prefix, const std::string& error) {
    std::string line(prefix);
    line += error;
    print_line(line);
}

// Converts one block of mono input (already in `input`) and appends what the converter wrote.
void convert_block(std::span<const float> input, FftResampler& converter,
                   std::size_t max_output_frames, std::vector<std::vector<float>>& output,
                   std::vector<float>& pass, const StageMessages& messages) {
    float* const out_channels[1] = {output.empty() ? nullptr : output.front().data()};
    const std::size_t out_len = output.empty() ? 0 : output.front().size();
    auto out_view = make_output_view(out_channels, out_len, max_output_frames);
    if (!out_view) return report(messages.output_view, out_view.error());

    const float* const in_channels[1] = {input.data()};
    const InputView in_view{in_channels, input.size()};
    auto processed = converter.process(in_view, *out_view);
    if (!processed) return report(messages.resample, processed.error());

    const std::size_t written = std::min(processed->frames_written, max_output_frames);
    pass.insert(pass.end(), out_channels[0], out_channels[0] + written);
}

}  // namespace

void convert_mono(Track& track, std::span<const float> mono, bool system) {
    convert_block(mono, track.converter, track.max_output, track.output, track.pass,
                  system ? kSckMessages : kMicMessages);
}

void drain_sck(Track& track) {
    const std::span<float> block = track.block;
    const std::span<float> mono = track.mono;
    const std::size_t frames = block.size() / 2;
    if (frames == 0 || mono.size() < frames) return;  // nothing could ever be converted
    while (track.consumer.available() >= block.size()) {
        if (!track.consumer.pop_block(block)) return;
        for (std::size_t i = 0; i < frames; ++i) mono[i] = (block[2 * i] + block[2 * i + 1]) * 0.5f;
        convert_block(mono.first(frames), track.converter, track.max_output, track.output,
                      track.pass, kSckMessages);
    }
}

void drain_mic(Track& track) {
    const std::size_t chunk_len = track.chunk;
    if (chunk_len == 0 || track.block.size() < chunk_len)
        return;  // nothing could ever be converted
    const auto chunk = std::span<float>(track.block).first(chunk_len);
    while (track.consumer.available() >= chunk_len) {
        if (!track.consumer.pop_block(chunk)) return;
        convert_block(chunk, track.converter, track.max_output, track.output, track.pass,
                      kMicMessages);
    }
}

}  // namespace capture::mixer
