#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "capture/drain.hpp"
#include "capture/fft_resampler.hpp"

namespace capture::test {

inline mixer::FftResampler make_converter(std::uint32_t input_rate) {
    auto converter = mixer::FftResampler::create(input_rate, 16000, input_rate / 50, 1, 1,
                                                 mixer::FixedSide::Input);
    if (!converter) throw std::runtime_error(converter.error());
    return std::move(*converter);
}

// A converter with the buffers the mixer thread gives one drain operation, sized the same way.
struct DrainStage {
    explicit DrainStage(std::uint32_t input_rate)
        : converter(make_converter(input_rate)),
          chunk(input_rate / 50),
          max_output(converter.max_output_frames()),
          block(input_rate == 48000 ? 2 * chunk : chunk),
          mono(chunk),
          output(1, std::vector<float>(max_output)) {
        pass.reserve(16000);
    }

    void drain_sck(SampleConsumer& consumer) {
        mixer::drain_sck(consumer, block, mono, converter, max_output, output, pass);
    }
    void drain_mic(SampleConsumer& consumer) {
        mixer::drain_mic(consumer, chunk, block, converter, max_output, output, pass);
    }

    mixer::FftResampler converter;
    std::size_t chunk;
    std::size_t max_output;
    std::vector<float> block;
    std::vector<float> mono;
    std::vector<std::vector<float>> output;
    std::vector<float> pass;
};

// What a converter at `input_rate` makes of `mono` fed one chunk at a time (a trailing partial
// chunk is left out, as the drain leaves it in the ring).
inline std::vector<float> reference_output(std::uint32_t input_rate, std::span<const float> mono) {
    auto converter = make_converter(input_rate);
    const std::size_t chunk = input_rate / 50;
    std::vector<float> out(converter.max_output_frames());
    std::vector<float> all;
    for (std::size_t at = 0; at + chunk <= mono.size(); at += chunk) {
        const float* const in[1] = {mono.data() + at};
        float* const outs[1] = {out.data()};
        auto view = mixer::make_output_view(outs, out.size(), out.size());
        auto done = converter.process({in, chunk}, *view);
        if (!done) throw std::runtime_error(done.error());
        all.insert(all.end(), out.begin(),
                   out.begin() + static_cast<std::ptrdiff_t>(done->frames_written));
    }
    return all;
}

}  // namespace capture::test
