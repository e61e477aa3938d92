#include "platform/delivery_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace capture::platform {
namespace {

// Deliveries of numbered streams in the order they come, and which of them went on.
struct Case {
    std::string name;
    std::vector<std::uint64_t> deliveries;
    std::vector<bool> passed;
};

TEST(DeliveryGate, AnOldStreamIsHeardUntilTheNewOnesFirstDeliveryThenOnlyTheNewOne) {
    const std::vector<Case> cases = {
        {"one stream", {1, 1, 1}, {true, true, true}},
        {"switch", {1, 1, 2, 1, 2, 1, 2}, {true, true, true, false, true, false, true}},
        // A stream opened after a failure, the old one gone: its first delivery opens the gate.
        {"old gone", {1, 2, 2}, {true, true, true}},
        {"two switches", {1, 2, 1, 3, 2, 1, 3}, {true, true, false, true, false, false, true}},
        // A newer stream opened before an older one was heard (a switch while a switch waited).
        {"skipped", {1, 3, 2, 3}, {true, true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryGate gate;
        std::vector<bool> passed;
        for (const auto stream : c.deliveries) passed.push_back(gate.pass(stream));
        EXPECT_EQ(passed, c.passed);
    }
}

TEST(DeliveryGate, HeardOnceTheStreamOrANewerOneDelivered) {
    DeliveryGate gate;
    EXPECT_FALSE(gate.heard(1));
    ASSERT_TRUE(gate.pass(1));
    EXPECT_TRUE(gate.heard(1));
    EXPECT_FALSE(gate.heard(2));
    ASSERT_TRUE(gate.pass(3));
    EXPECT_TRUE(gate.heard(2));
}

TEST(DeliveryGate, AwaitReturnsAtTheNewStreamsFirstDeliveryOrGivesUp) {
    DeliveryGate gate;
    ASSERT_TRUE(gate.pass(1));
    // No delivery of stream 2: the wait gives up (the keeper then releases the old one anyway).
    EXPECT_FALSE(gate.await(2, std::chrono::milliseconds(20)));

    // Deliveries on another thread, the old stream's until the new one's first.
    std::atomic<bool> old_passed_after_new{false};
    std::thread delivery([&] {
        for (int i = 0; i < 5; ++i) {
            (void)gate.pass(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        (void)gate.pass(2);
        for (int i = 0; i < 5; ++i) {
            if (gate.pass(1)) old_passed_after_new = true;
        }
    });
    // Long enough never to give up on a loaded machine; it returns as soon as stream 2 delivered.
    EXPECT_TRUE(gate.await(2, std::chrono::seconds(10)));
    delivery.join();
    EXPECT_FALSE(old_passed_after_new);
}

TEST(DeliveryGate, TwoStreamsOnTwoThreadsNeverPassTheOlderAfterTheNewersFirst) {
    DeliveryGate gate;
    ASSERT_TRUE(gate.pass(1));
    std::atomic<bool> newer_heard{false};
    std::atomic<bool> older_passed_after{false};
    std::atomic<bool> newer_refused{false};
    std::thread older([&] {
        for (int i = 0; i < 200000; ++i) {
            const bool after = newer_heard.load(std::memory_order_acquire);
            if (gate.pass(1) && after) older_passed_after = true;
        }
    });
    std::thread newer([&] {
        for (int i = 0; i < 200000; ++i) {
            if (!gate.pass(2)) newer_refused = true;
            newer_heard.store(true, std::memory_order_release);
        }
    });
    older.join();
    newer.join();
    EXPECT_FALSE(older_passed_after);
    EXPECT_FALSE(newer_refused);
}

}  // namespace
}  // namespace capture::platform
