#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "capture/engine/drain.hpp"
#include "capture/dsp/fft_resampler.hpp"
#include "capture/engine/timed_drain.hpp"

namespace capture::test {

inline mixer::FftResampler make_converter(std::uint32_t input_rate) {
    auto converter = mixer::FftResampler::create(input_rate, 16000, input_rate / 50, 1, 1,
                                                 mixer::FixedSide::Input);
    if (!converter) throw std::runtime_error(converter.error());
    return std::move(*converter);
}

// A track with the buffers the mixer thread gives one drain operation, sized the same way; the
// ring is the test's, lent to the track for each drain.
struct DrainStage : mixer::Track {
    explicit DrainStage(std::uint32_t input_rate)
        : Track(SampleConsumer(), make_converter(input_rate), input_rate / 50,
                input_rate == 48000 ? 2 * (input_rate / 50) : input_rate / 50, input_rate / 50) {
        pass.reserve(16000);
    }

    void drain_sck(SampleConsumer& ring) { lend(ring, mixer::drain_sck); }
    void drain_mic(SampleConsumer& ring) { lend(ring, mixer::drain_mic); }
    // The drain of a track on the timeline (`timed` must be set).
    void drain_timed(SampleConsumer& ring, bool system, std::chrono::steady_clock::time_point now) {
        consumer = std::move(ring);
        mixer::drain_timed(*this, system, now, false);
        ring = std::move(consumer);
    }

  private:
    void lend(SampleConsumer& ring, void (*drain)(mixer::Track&)) {
        consumer = std::move(ring);
        drain(*this);
        ring = std::move(consumer);
    }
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
