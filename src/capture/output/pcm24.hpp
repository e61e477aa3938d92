#pragma once

#include <cmath>
#include <cstdint>

namespace capture::mixer {

// One linear f32 sample as a 24-bit value, the 16-bit rule at 24 bits: scaled by 8388608,
// rounded to nearest (ties to even), clipped to [-8388608, 8388607]; NaN becomes 0. Pure.
inline std::int32_t to_pcm24(float sample) {
    if (std::isnan(sample)) return 0;
    const double scaled = static_cast<double>(sample) * 8388608.0;
    if (scaled >= 8388607.0) return 8388607;
    if (scaled <= -8388608.0) return -8388608;
    return static_cast<std::int32_t>(std::nearbyint(scaled));
}

}  // namespace capture::mixer
