#include "platform/keeper_steps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace capture::platform {
namespace {

using Clock = KeeperSteps::Clock;
using std::chrono::milliseconds;

const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1);

Clock::time_point at(int ms) {
    return kT0 + milliseconds(ms);
}

KeeperSteps keeper(bool reconnect, std::string chosen = {}, bool follow = true) {
    // Recording "speaker" since 0.
    return KeeperSteps({std::move(chosen), "speaker", follow, reconnect}, at(0));
}

TEST(KeeperSteps, ALostStreamIsClosedWithItsCauseAndReopenedAtOnceWhereItBelongs) {
    struct Case {
        const char* what;
        bool reconnect;
        std::string chosen;
        bool failed;
        bool server_gone;
        int last_delivery_ms;  // the stream's last delivery; the wake-up comes at 3000
        bool lost;
        bool close;
        StreamChange why;
        std::string target;  // with "headset" the server's default now
    };
    const Case cases[] = {
        {"failed", true, "", true, false, 2900, false, true, StreamChange::stream_failed,
         "headset"},
        {"failed with its server", true, "", true, true, 2900, false, true,
         StreamChange::server_restarted, "headset"},
        {"server gone before the stream said so", true, "", false, true, 2900, false, true,
         StreamChange::server_restarted, "headset"},
        {"silent for 2.5 s", true, "", false, false, 500, false, true, StreamChange::stalled,
         "headset"},
        {"failed, on a chosen output", true, "hdmi", true, false, 2900, false, true,
         StreamChange::stream_failed, "hdmi"},
        // Without reconnecting the caller hears of the failure; a stall is left alone.
        {"failed, no reconnecting", false, "", true, false, 2900, true, false,
         StreamChange::stream_failed, ""},
        {"silent, no reconnecting", false, "", false, false, 500, false, false,
         StreamChange::stream_failed, ""},
    };
    for (const Case& c : cases) {
        KeeperSteps steps = keeper(c.reconnect, c.chosen);
        KeeperSteps::Wake wake;
        wake.stream_open = true;
        wake.failed = c.failed;
        wake.server_gone = c.server_gone;
        wake.last_delivery = at(c.last_delivery_ms);
        const auto actions = steps.step(at(3000), wake);
        EXPECT_EQ(actions.lost, c.lost) << c.what;
        EXPECT_EQ(actions.close, c.close) << c.what;
        EXPECT_FALSE(actions.move) << c.what;
        EXPECT_EQ(steps.due(at(3000)), c.close) << c.what;
        if (!c.close) continue;
        EXPECT_EQ(steps.why(), c.why) << c.what;
        EXPECT_EQ(steps.target("headset"), c.target) << c.what;
        EXPECT_EQ(steps.opened(at(3010), c.target), c.why) << c.what;
        EXPECT_EQ(steps.sink(), c.target) << c.what;
    }
}

TEST(KeeperSteps, ANewDefaultOutputIsFollowedUnlessAnOutputWasChosen) {
    struct Case {
        const char* what;
        std::string chosen;
        bool follow;
        bool server_gone;
        std::optional<std::string> default_sink;
        bool moves;
    };
    const Case cases[] = {
        {"a new default", "", true, false, "headset", true},
        {"the same default", "", true, false, "speaker", false},
        {"no default", "", true, false, "", false},
        {"the server could not say", "", true, false, std::nullopt, false},
        {"a chosen output", "hdmi", true, false, "headset", false},
        {"not following", "", false, false, "headset", false},
        {"the server is gone", "", true, true, "headset", false},
    };
    for (const Case& c : cases) {
        KeeperSteps steps = keeper(false, c.chosen, c.follow);
        EXPECT_EQ(steps.asks_default(true), c.chosen.empty() && c.follow) << c.what;
        EXPECT_FALSE(steps.asks_default(false)) << c.what;
        KeeperSteps::Wake wake;
        wake.stream_open = true;
        wake.changed = true;
        wake.server_gone = c.server_gone;
        wake.last_delivery = at(990);
        wake.default_sink = c.default_sink;
        const auto actions = steps.step(at(1000), wake);
        EXPECT_EQ(actions.move, c.moves) << c.what;
        EXPECT_FALSE(actions.close || actions.lost) << c.what;
        EXPECT_EQ(steps.due(at(1000)), c.moves) << c.what;
        if (!c.moves) continue;
        EXPECT_EQ(steps.target(""), "headset") << c.what;
        EXPECT_EQ(steps.opened(at(1010), "headset"), StreamChange::default_changed) << c.what;
    }
}

TEST(KeeperSteps, FailedAttemptsBackOffAndAChangeOnTheServerTriesAgainAtOnce) {
    KeeperSteps steps = keeper(true);
    KeeperSteps::Wake failed;
    failed.stream_open = true;
    failed.failed = true;
    ASSERT_TRUE(steps.step(at(1000), failed).close);
    // The first attempt at once, the next ones after 50 and then 100 ms.
    EXPECT_TRUE(steps.due(at(1000)));
    steps.failed(at(1000));
    EXPECT_FALSE(steps.due(at(1049)));
    EXPECT_EQ(steps.next_look(at(1001)), at(1050));
    steps.failed(at(1050));
    EXPECT_FALSE(steps.due(at(1149)));
    EXPECT_TRUE(steps.due(at(1150)));
    // Whatever changed may have brought the sink back.
    KeeperSteps::Wake changed;
    changed.changed = true;
    EXPECT_FALSE(steps.step(at(1100), changed).close);
    EXPECT_TRUE(steps.due(at(1100)));
    steps.opened(at(1100), "speaker");
    EXPECT_FALSE(steps.due(at(1100)));
    EXPECT_EQ(steps.next_look(at(1100)), at(1350));
}

TEST(KeeperSteps, AReopenOnANewConnectionIsARestartedServerWhicheverWasHeardFirst) {
    KeeperSteps steps = keeper(true);
    // The sink went away as the daemon's clients died, before the connection did.
    KeeperSteps::Wake failed;
    failed.stream_open = true;
    failed.failed = true;
    ASSERT_TRUE(steps.step(at(1000), failed).close);
    EXPECT_EQ(steps.why(), StreamChange::stream_failed);
    steps.reconnected();
    EXPECT_EQ(steps.why(), StreamChange::server_restarted);
    EXPECT_EQ(steps.opened(at(2000), "speaker"), StreamChange::server_restarted);
    // The next loss is told by its own cause again.
    failed.last_delivery = at(2500);
    ASSERT_TRUE(steps.step(at(3000), failed).close);
    EXPECT_EQ(steps.opened(at(3010), "speaker"), StreamChange::stream_failed);
}

TEST(KeeperSteps, AStoppedProcessIsNoStall) {
    KeeperSteps steps = keeper(true);
    KeeperSteps::Wake look;
    look.stream_open = true;
    look.last_delivery = at(1000);
    // The look due at 1250 came at 6000: the process did not run in between.
    steps.looked(at(1250), at(6000));
    EXPECT_FALSE(steps.step(at(6000), look).close);
    EXPECT_TRUE(steps.step(at(8000), look).close);
}

}  // namespace
}  // namespace capture::platform
