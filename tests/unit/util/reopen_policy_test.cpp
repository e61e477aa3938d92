#include "util/reopen_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace capture {
namespace {

using Clock = ReopenPolicy::Clock;
using std::chrono::milliseconds;

const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1);

// Runs the policy against a device that can be opened from `available` on; each open takes
// `open_time`. Returns the instants of the attempts and when the stream was open again.
struct Recovery {
    std::vector<milliseconds> attempts;
    milliseconds reopened;
};

Recovery simulate(milliseconds available, milliseconds open_time = milliseconds(30)) {
    ReopenPolicy policy;
    Recovery run{};
    policy.lost(kT0);
    auto now = kT0;
    while (!policy.is_open()) {
        now = std::max(now, policy.next_attempt());
        EXPECT_TRUE(policy.due(now));
        run.attempts.push_back(std::chrono::duration_cast<milliseconds>(now - kT0));
        now += open_time;
        if (now - kT0 >= available) {
            policy.opened();
        } else {
            policy.failed(now);
        }
    }
    run.reopened = std::chrono::duration_cast<milliseconds>(now - kT0);
    return run;
}

TEST(ReopenPolicy, FirstAttemptAtOnceThenDoublingDelaysUpToTheCap) {
    const Recovery run = simulate(milliseconds(3000), milliseconds(0));
    const std::vector<milliseconds> expected{
        milliseconds(0),    milliseconds(50),   milliseconds(150),  milliseconds(350),
        milliseconds(750),  milliseconds(1250), milliseconds(1750), milliseconds(2250),
        milliseconds(2750), milliseconds(3250)};
    EXPECT_EQ(run.attempts, expected);
}

TEST(ReopenPolicy, TrackIsBackWithinASecondOfItsDeviceWhateverTheOutage) {
    for (const int ms : {0, 10, 40, 299, 1000, 2500, 60'000, 3'600'000}) {
        const Recovery run = simulate(milliseconds(ms));
        EXPECT_LT(run.reopened - milliseconds(ms), milliseconds(1000)) << ms << " ms";
        // An hour's outage costs thousands of attempts, not millions.
        EXPECT_LE(run.attempts.size(), 10u + static_cast<std::size_t>(ms) / 500) << ms << " ms";
    }
}

TEST(ReopenPolicy, RepeatedLossesKeepTheBackoffAndADeviceChangeResetsIt) {
    ReopenPolicy policy;
    EXPECT_TRUE(policy.is_open());
    EXPECT_FALSE(policy.due(kT0));
    policy.lost(kT0);
    EXPECT_TRUE(policy.due(kT0));
    for (int i = 0; i < 6; ++i) policy.failed(kT0 + milliseconds(i));
    const auto next = policy.next_attempt();
    EXPECT_EQ(next, kT0 + milliseconds(5) + milliseconds(500));
    policy.lost(kT0 + milliseconds(10));  // the same failing stream, reported again
    EXPECT_EQ(policy.next_attempt(), next);
    EXPECT_EQ(policy.failures(), 6u);

    policy.device_changed(kT0 + milliseconds(20));
    EXPECT_TRUE(policy.due(kT0 + milliseconds(20)));
    EXPECT_EQ(policy.failures(), 0u);
    policy.failed(kT0 + milliseconds(20));
    EXPECT_EQ(policy.next_attempt(), kT0 + milliseconds(70));

    policy.opened();
    EXPECT_FALSE(policy.due(kT0 + std::chrono::hours(1)));
    // A new default while recording: move to it at once.
    policy.device_changed(kT0 + milliseconds(900));
    EXPECT_FALSE(policy.is_open());
    EXPECT_TRUE(policy.due(kT0 + milliseconds(900)));
}

}  // namespace
}  // namespace capture
