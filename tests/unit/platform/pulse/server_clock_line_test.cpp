#include "platform/pulse/portable/server_clock_line.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace capture::platform {
namespace {

using namespace std::chrono_literals;
using Clock = ServerClockLine::Clock;

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// An answer names the frames written by a cycle's end and the source latency: a frame count is
// reached that latency, plus its distance from what was written, before the answer.
TEST(ServerClockLine, PlacesAFrameCountFromTheLatestAnswer) {
    ServerClockLine line(48000.0);
    EXPECT_FALSE(line.answered());
    const Clock::time_point answered = Clock::time_point(1000s);
    line.answer(answered, 725us, 2048);
    ASSERT_TRUE(line.answered());
    EXPECT_EQ(line.latency(), 725us);
    // 1920 frames (a 40 ms fragment) were there 128 frames (2.67 ms) before the 2048.
    const auto expected = answered - 725us - std::chrono::microseconds(2667);
    EXPECT_NEAR(microseconds(line.reached(1920) - expected), 0.0, 1.0);
    // A later answer replaces the line.
    line.answer(answered + 1s, 0us, 2048 + 48000);
    EXPECT_NEAR(microseconds(line.reached(2048) - answered), 0.0, 1.0);
}

}  // namespace
}  // namespace capture::platform
