#pragma once

#include <cmath>
#include <cstdint>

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

}  // namespace capture::mixer
