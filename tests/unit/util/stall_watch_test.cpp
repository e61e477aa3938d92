#include "util/stall_watch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace capture {
namespace {

using Clock = StallWatch::Clock;
using std::chrono::milliseconds;

const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1);

Clock::time_point at(int ms) {
    return kT0 + milliseconds(ms);
}

// A keeper looking every 250 ms at a stream opened at 0 whose deliveries end at `last_ms`;
// `paused` (from, to) is a stretch in which the process did not run, so no look happened. Returns
// the instants at which the watch said the stream stalled, up to `until_ms`.
std::vector<int> stalls(int last_ms, int until_ms, int paused_from = -1, int paused_to = -1) {
    StallWatch watch;
    watch.opened(at(0));
    std::vector<int> found;
    int due = 250;
    while (due <= until_ms) {
        int now = due;
        if (paused_from >= 0 && due > paused_from && due < paused_to) now = paused_to;
        watch.looked(at(due), at(now));
        const int last = std::min(last_ms, now);
        if (watch.stalled(at(now), at(last))) found.push_back(now);
        due = now + 250;
    }
    return found;
}

TEST(StallWatch, ASilentStreamStallsOnceTwoSecondsAfterItsLastDelivery) {
    struct Case {
        const char* what;
        int last_ms;
        std::vector<int> expected;
    };
    const std::vector<Case> cases{
        {"delivering throughout", 10'000, {}},
        {"silent from 1 s", 1000, {3000}},
        {"never delivered: timed from the open", 0, {2000}},
        {"silent just under the limit at the end", 8250, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(stalls(c.last_ms, 10'000), c.expected) << c.what;
}

TEST(StallWatch, TheTimeTheProcessDidNotRunIsNoStall) {
    // Stopped at 2 s for 4 s while the stream delivered (it cannot reach a stopped process).
    EXPECT_EQ(stalls(10'000, 10'000, 2000, 6000), std::vector<int>{});
    // Silent since before the stop: the silence counts again from the resumption only.
    EXPECT_EQ(stalls(1500, 12'000, 2000, 6000), std::vector<int>{8000});
    // A look half a second late is a busy machine, not a stopped process.
    EXPECT_EQ(stalls(1000, 10'000, 2000, 2500), std::vector<int>{3000});
}

TEST(StallWatch, AReopenedStreamThatStaysSilentIsLeftUntilItDelivers) {
    StallWatch watch;
    watch.opened(at(0));
    ASSERT_TRUE(watch.stalled(at(2000), at(0)));
    watch.opened(at(2100));
    EXPECT_FALSE(watch.stalled(at(5000), at(0)));
    EXPECT_FALSE(watch.stalled(at(60'000), at(0)));
    // It delivered, then went silent again: a stall of its own.
    EXPECT_FALSE(watch.stalled(at(60'100), at(60'000)));
    EXPECT_TRUE(watch.stalled(at(62'000), at(60'000)));
}

}  // namespace
}  // namespace capture
