#include "platform/macos/portable/input_watch_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace capture::platform::coreaudio {
namespace {

TEST(InputWatchHub, ChecksTheStreamsHeldNowAndCountsWatchersWhileHeld) {
    auto hub = std::make_shared<InputWatchHub>();
    std::vector<std::string> ran;
    auto first = hub->add_stream([&ran] { ran.push_back("first"); });
    auto second = hub->add_stream([&ran] { ran.push_back("second"); });
    // A registration moved into another owner stays on the hub; the moved-from one removes
    // nothing when it goes.
    InputWatchHub::Registration moved = std::move(second);
    second.reset();
    hub->check_streams();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

    ran.clear();
    first.reset();
    hub->check_streams();
    EXPECT_EQ(ran, std::vector<std::string>{"second"});

    EXPECT_FALSE(hub->default_watched());
    auto watching = hub->add_watcher();
    auto again = hub->add_watcher();
    EXPECT_TRUE(hub->default_watched());
    watching.reset();
    // Another watcher still follows the default.
    EXPECT_TRUE(hub->default_watched());
    InputWatchHub::Watching kept = std::move(again);
    again.reset();
    EXPECT_TRUE(hub->default_watched());
    kept.reset();
    EXPECT_FALSE(hub->default_watched());
}

// A stream's release must not return while the watcher's listener is still in its check: the
// check reads the stream's members, which go right after.
TEST(InputWatchHub, AReleaseWaitsForACheckInProgress) {
    auto hub = std::make_shared<InputWatchHub>();
    std::atomic<bool> entered{false};
    std::atomic<bool> go{false};
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard lock(order_mutex);
        order.emplace_back(what);
    };
    auto registration = hub->add_stream([&] {
        entered = true;
        while (!go) std::this_thread::yield();
        note("check finished");
    });
    std::thread listener([&] { hub->check_streams(); });
    while (!entered) std::this_thread::yield();
    std::thread releasing([&] {
        registration.reset();
        note("released");
    });
    // Room for a release that does not wait to come back first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    go = true;
    listener.join();
    releasing.join();
    EXPECT_EQ(order, (std::vector<std::string>{"check finished", "released"}));
}

}  // namespace
}  // namespace capture::platform::coreaudio
