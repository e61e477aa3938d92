#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace capture::mixer {

// One linear f32 sample as a 16-bit PCM value: scaled by 32768 (the inverse of the 16-bit
// microphone conversion, so -1.0 is -32768 and every 16-bit input comes back exactly), rounded to
// the nearest integer with ties to even, and clipped to [-32768, 32767]. NaN becomes 0. Pure;
// real-time safe.
inline std::int16_t to_pcm16(float sample) {
    if (std::isnan(sample)) return 0;
    const float scaled = sample * 32768.0f;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(std::nearbyint(scaled));
}

// Whether to_pcm16 clips `sample`: its rounded value lies beyond [-32768, 32767] (full scale +1.0
// itself is one step beyond). NaN is no clip. Pure; real-time safe.
inline bool clips_pcm16(float sample) {
    const float scaled = sample * 32768.0f;
    return scaled >= 32767.5f || scaled < -32768.5f;
}

// How many of `samples` to_pcm16 clips. Pure; real-time safe.
inline std::size_t count_pcm16_clips(std::span<const float> samples) {
    std::size_t clipped = 0;
    for (const float sample : samples) clipped += clips_pcm16(sample) ? 1 : 0;
    return clipped;
}

}  // namespace capture::mixer
