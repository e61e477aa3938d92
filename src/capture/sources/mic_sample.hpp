#pragma once

#include <cstdint>

namespace capture::mic {

// Conversion of one device sample to a linear f32 value. 16-bit inputs land in [-1.0, 1.0);
// float input passes unchanged (no clamping, gain or dither). Pure; real-time safe.
constexpr float to_f32(float x) {
    return x;
}

constexpr float to_f32(std::int16_t x) {
    return static_cast<float>(x) * (1.0f / 32768.0f);
}

// Flipping the top bit turns offset-binary into two's complement: 0 → -32768, 32768 → 0.
constexpr float to_f32(std::uint16_t x) {
    return to_f32(static_cast<std::int16_t>(static_cast<std::uint16_t>(x ^ 0x8000u)));
}

}  // namespace capture::mic
