#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "capture/rt/level_cell.hpp"
#include "capture/rt/stop_signal.hpp"
#include "capture/sources/watchdog.hpp"

namespace capture {
namespace {

// "e3": appended, as GCC 12 takes "e" + std::to_string(i) for an overlapping copy in a Release
// build.
std::string numbered(const char* prefix, int i) {
    std::string text = prefix;
    text += std::to_string(i);
    return text;
}

using watchdog::MicStreamError;
using watchdog::SendResult;

TEST(WatchdogChannel, HoldsEightAndDiscardsTheRestWithoutBlocking) {
    auto [tx, rx] = watchdog::make_watchdog_channel();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(tx.try_send(MicStreamError{numbered("e", i)}), SendResult::Sent);
    }
    EXPECT_EQ(tx.try_send(MicStreamError{"e8"}), SendResult::Full);
    EXPECT_EQ(rx.queued(), 8u);
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<MicStreamError>(*first).text, "e0");
}

TEST(WatchdogChannel, ClosesForReceiverWhenLastSenderGoes) {
    auto [tx, rx] = watchdog::make_watchdog_channel();
    auto second = tx.clone();
    ASSERT_EQ(second.try_send(MicStreamError{"x"}), SendResult::Sent);
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.senders_gone());
    { auto gone = std::move(second); }
    EXPECT_TRUE(rx.senders_gone());
    EXPECT_TRUE(rx.try_recv());  // queued events survive the senders
}

TEST(WatchdogChannel, SendAfterReceiverReleasedIsDiscarded) {
    auto [tx, rx] = watchdog::make_watchdog_channel();
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.try_send(MicStreamError{"late"}), SendResult::Closed);
}

TEST(LevelCell, PublishStoresOnlyWithASubscriber) {
    auto [tx, rx] = make_level_cell({0.0f, 0.0f});
    EXPECT_TRUE(tx.publish({0.5f, 0.25f}));
    EXPECT_EQ(rx.latest(), (Levels{0.5f, 0.25f}));
    EXPECT_EQ(rx.version(), 1u);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.publish({1.0f, 1.0f}));
    auto late = tx.subscribe();
    EXPECT_EQ(late.latest(), (Levels{0.5f, 0.25f}));
}

TEST(LevelCell, ClosesAndWakesWaitersWhenLastSenderGoes) {
    auto [tx, rx] = make_level_cell();
    std::thread releaser([sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto gone = std::move(sender);
    });
    EXPECT_FALSE(rx.wait_changed(0, std::chrono::seconds(10)));
    releaser.join();
    EXPECT_TRUE(rx.closed());
}

TEST(StopSignal, PollHasThreeOutcomes) {
    {
        auto [tx, rx] = make_stop_signal();
        EXPECT_EQ(rx.poll(), StopPoll::Pending);
        EXPECT_TRUE(tx.fire());
        EXPECT_EQ(rx.poll(), StopPoll::Fired);
    }
    {
        auto [tx, rx] = make_stop_signal();
        { auto gone = std::move(tx); }
        EXPECT_EQ(rx.poll(), StopPoll::SenderGone);
    }
    {
        auto [tx, rx] = make_stop_signal();
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.fire());
    }
}

}  // namespace
}  // namespace capture
