#include "capture/echo/delay_finder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "unit/echo/echo_signals.hpp"

namespace capture::echo {
namespace {

using test::babble;
using test::echo_of;

struct DelayCase {
    std::uint32_t rate;
    double delay_ms;
    bool near_end_talks;  // a second voice, louder than the echo, on the microphone throughout
};

class DelayFinding : public ::testing::TestWithParam<DelayCase> {};

// The echo path's delay across the range a call meets, at the recorder's rates, with and without
// the near end talking over it: found within a millisecond after a few seconds.
TEST_P(DelayFinding, FindsTheEchoPathsDelay) {
    const DelayCase c = GetParam();
    auto finder = DelayFinder::create(c.rate, 400);
    ASSERT_TRUE(finder) << finder.error();
    const std::size_t samples = c.rate * 5;
    const std::vector<float> played = babble(samples, c.rate, 1);
    const auto delay = static_cast<std::size_t>(c.delay_ms * c.rate / 1000.0);
    std::vector<float> mic = echo_of(played, delay);
    if (c.near_end_talks) {
        const std::vector<float> near = babble(samples, c.rate, 2, 0.4f);
        for (std::size_t i = 0; i < samples; ++i) mic[i] += near[i];
    }
    for (std::size_t i = 0; i < samples; i += c.rate / 10) {
        const std::size_t n = std::min<std::size_t>(c.rate / 10, samples - i);
        finder->push(mic.data() + i, played.data() + i, n);
    }
    ASSERT_TRUE(finder->delay().has_value());
    EXPECT_NEAR(static_cast<double>(*finder->delay()), static_cast<double>(delay), c.rate / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayFinding,
                         ::testing::Values(DelayCase{16000, 20, false}, DelayCase{16000, 90, false},
                                           DelayCase{16000, 150, true},
                                           DelayCase{16000, 300, false},
                                           DelayCase{16000, 300, true}, DelayCase{48000, 60, true},
                                           DelayCase{44100, 250, false},
                                           DelayCase{8000, 120, true}));

// Nothing played (a silent system track) or a microphone that hears something else entirely:
// no delay is made up.
TEST(DelayFinder, FindsNoDelayWithoutAnEcho) {
    const std::uint32_t rate = 16000;
    auto finder = DelayFinder::create(rate, 400);
    ASSERT_TRUE(finder);
    const std::vector<float> silence(rate * 5, 0.0f);
    const std::vector<float> voice = babble(rate * 5, rate, 3);
    finder->push(voice.data(), silence.data(), voice.size());
    EXPECT_FALSE(finder->delay());
    EXPECT_EQ(finder->segments(), 0u);

    const std::vector<float> other = babble(rate * 5, rate, 4);
    finder->push(voice.data(), other.data(), voice.size());
    EXPECT_FALSE(finder->delay());
}

// After a reset (another output, another room) the old delay is gone and the new one is found,
// not a mix of the two.
TEST(DelayFinder, AfterAResetFindsTheNewPath) {
    const std::uint32_t rate = 16000;
    auto finder = DelayFinder::create(rate, 400);
    ASSERT_TRUE(finder);
    const std::vector<float> played = babble(rate * 4, rate, 5);
    const std::vector<float> before = echo_of(played, rate * 80 / 1000);
    finder->push(before.data(), played.data(), played.size());
    ASSERT_TRUE(finder->delay());
    EXPECT_NEAR(*finder->delay(), rate * 80 / 1000, 16);

    finder->reset();
    EXPECT_FALSE(finder->delay());
    const std::vector<float> after = echo_of(played, rate * 210 / 1000);
    finder->push(after.data(), played.data(), played.size());
    ASSERT_TRUE(finder->delay());
    EXPECT_NEAR(*finder->delay(), rate * 210 / 1000, 16);
}

}  // namespace
}  // namespace capture::echo
