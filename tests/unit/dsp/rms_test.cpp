#include "capture/dsp/rms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace capture::mixer {
namespace {

// The reference rounds each square to a float through a volatile store, which no compiler can
// fuse into the addition. A build that contracts the library's `sum += x * x` into a fused
// multiply-add (clang on arm64 does by default) gives another sum for almost any such signal.
TEST(RmsLevel, RoundsEverySquareToAFloatBeforeAddingIt) {
    std::vector<float> samples(4000);  // 250 ms at 16 kHz
    std::uint32_t state = 12345;
    for (float& x : samples) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
    }
    float sum = 0.0f;
    for (float x : samples) {
        volatile float square = x * x;
        sum += square;
    }
    const float expected = std::sqrt(sum / static_cast<float>(samples.size()));
    EXPECT_EQ(rms_level(samples), expected);
}

TEST(RmsLevel, SmallCases) {
    EXPECT_EQ(rms_level({}), 0.0f);
    EXPECT_EQ(rms_level(std::vector<float>{3.0f, -4.0f}), std::sqrt(12.5f));
    EXPECT_EQ(rms_level(std::vector<float>{-0.5f}), 0.5f);
}

}  // namespace
}  // namespace capture::mixer
