#include "capture/engine/block_conversion.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <string_view>

#include "capture/dsp/downmix.hpp"
#include "capture/dsp/pcm16.hpp"
#include "util/console.hpp"

namespace capture::mixer {
namespace {

struct StageMessages {
    std::string_view output_view;
    std::string_view resample;
};

constexpr StageMessages kSystemMessages{"[mixer] SCK output view: ", "[mixer] SCK resample: "};
constexpr StageMessages kMicMessages{"[mixer] mic output view: ", "[mixer] mic resample: "};

void report(std::string_view prefix, const std::string& error) {
    std::string line(prefix);
    line += error;
    print_line(line);
}

}  // namespace

std::size_t replace_non_finite(std::span<float> block) noexcept {
    std::size_t replaced = 0;
    for (float& value : block) {
        if (!std::isfinite(value)) {
            value = 0.0f;
            ++replaced;
        }
    }
    return replaced;
}

void convert_block(Track& track, std::span<float> block, std::size_t channels) {
    const StageMessages& messages = channels > 1 ? kSystemMessages : kMicMessages;
    if (const std::size_t replaced = replace_non_finite(block); replaced > 0 && track.non_finite) {
        track.non_finite->fetch_add(replaced, std::memory_order_relaxed);
    }
    std::span<const float> input = block;
    if (channels > 1) {
        const std::size_t frames =
            mix_down(std::span<const float>(block), channels, std::span<float>(track.mono));
        input = std::span<const float>(track.mono).first(frames);
    }

    float* const out_channels[1] = {track.output.empty() ? nullptr : track.output.front().data()};
    const std::size_t out_len = track.output.empty() ? 0 : track.output.front().size();
    auto out_view = make_output_view(out_channels, out_len, track.max_output);
    if (!out_view) return report(messages.output_view, out_view.error());

    const float* const in_channels[1] = {input.data()};
    const InputView in_view{in_channels, input.size()};
    auto processed = track.converter.process(in_view, *out_view);
    if (!processed) return report(messages.resample, processed.error());

    const std::size_t written = std::min(processed->frames_written, track.max_output);
    track.pass.insert(track.pass.end(), out_channels[0], out_channels[0] + written);
}

void count_clips(Track& track) noexcept {
    if (!track.clipped) return;
    if (const std::size_t clipped = count_pcm16_clips(track.pass); clipped > 0) {
        track.clipped->fetch_add(clipped, std::memory_order_relaxed);
    }
}

}  // namespace capture::mixer
