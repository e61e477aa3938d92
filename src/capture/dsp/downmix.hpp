#pragma once

#include <cstddef>
#include <span>

namespace capture {

// Passes a float sample through unchanged: the conversion of a down-mix of float frames.
struct AsFloat {
    constexpr float operator()(float sample) const noexcept { return sample; }
};

// Mixes interleaved frames of `channels` samples (at least 1) down to one sample per frame, the
// mean of its channels: each sample converted by `to_float`, summed in channel order starting
// from -0.0 (so a frame of one channel comes out unchanged, -0.0 included), and divided by the
// number of channels. A trailing partial frame is ignored. `mono` must hold a sample per frame.
// Returns the frames written. Pure; real-time safe (no allocation, lock or wait).
template <class Sample, class Convert = AsFloat>
std::size_t mix_down(std::span<const Sample> interleaved, std::size_t channels,
                     std::span<float> mono, Convert to_float = {}) noexcept {
    const std::size_t frames = interleaved.size() / channels;
    const float divisor = static_cast<float>(channels);
    const Sample* frame = interleaved.data();
    for (std::size_t i = 0; i < frames; ++i, frame += channels) {
        float sum = -0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += to_float(frame[c]);
        mono[i] = sum / divisor;
    }
    return frames;
}

}  // namespace capture
