#include "capture/sources/system_capture.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_delivery.hpp"
#include "fakes/fake_system_audio.hpp"
#include "fakes/ring_contents.hpp"

namespace capture::system {
namespace {

using fakes::FakeDelivery;

TEST(StartSckCapture, FeedsTheRingAndTheCellsThroughTheBackendsStream) {
    fakes::FakeSystemAudio backend;
    HealthCounter last_callback_ms = make_health_counter();
    auto sck = start_sck_capture(backend, last_callback_ms);
    ASSERT_TRUE(sck) << sck.error();
    EXPECT_EQ(sck->consumer.capacity(), 5'760'000u);
    EXPECT_EQ(backend.log()->events(), std::vector<std::string>{fakes::kSckStarted});

    auto delivery = FakeDelivery::interleaved({0.25f, -0.25f});
    ASSERT_TRUE(backend.deliver(delivery));
    EXPECT_EQ(fakes::drain(sck->consumer), (std::vector<float>{0.25f, -0.25f}));
    EXPECT_GT(last_callback_ms->load(), 0u);

    std::vector<float> too_much(kSystemRingCapacity + 10, 1.0f);
    auto flood = FakeDelivery::interleaved(std::move(too_much));
    ASSERT_TRUE(backend.deliver(flood));
    EXPECT_EQ(sck->dropped_samples->load(), 10u);

    // Releasing the stream destroys the handler and with it its hold on both cells.
    sck->stream.reset();
    EXPECT_FALSE(backend.stream_alive());
    EXPECT_EQ(last_callback_ms.use_count(), 1);
    EXPECT_EQ(sck->dropped_samples.use_count(), 1);
    EXPECT_EQ(sck->consumer.available(), kSystemRingCapacity) << "the ring outlives the stream";
}

// A stream the backend opened again (told through the change callback) is announced by the next
// delivery's mark, once, so the mixer places it on its own timing; the caller's callback is still
// told. Without a change callback (the backend prints its own line) nothing is announced.
TEST(StartSckCapture, AReopenedStreamIsAnnouncedByItsNextDelivery) {
    for (bool told : {true, false}) {
        SCOPED_TRACE(told ? "change callback" : "no change callback");
        fakes::FakeSystemAudio backend;
        platform::FollowOptions follow;
        follow.reconnect = true;
        int changes = 0;
        if (told) {
            follow.on_change = [&](const std::string&, platform::StreamChange, const std::string&) {
                ++changes;
            };
        }
        auto sck = start_sck_capture(backend, make_health_counter(), {}, follow);
        ASSERT_TRUE(sck) << sck.error();
        auto delivery = FakeDelivery::interleaved({0.25f, -0.25f});
        ASSERT_TRUE(backend.deliver(delivery));
        ASSERT_TRUE(backend.reopen(platform::StreamChange::default_changed, "headphones"));
        ASSERT_TRUE(backend.deliver(delivery));
        ASSERT_TRUE(backend.deliver(delivery));
        std::vector<std::uint32_t> announced;
        DeliveryMark mark;
        while (sck->consumer.pop_mark(mark)) announced.push_back(mark.stream_rate);
        EXPECT_EQ(announced, (std::vector<std::uint32_t>{0, told ? 48000u : 0u, 0}));
        EXPECT_EQ(changes, told ? 1 : 0);
    }
}

TEST(StartSckCapture, FailureReturnsTheBackendsTextAndHoldsNothing) {
    fakes::FakeSystemAudio backend;
    const std::string text =
        "SCStream::start_capture failed: Failed to start capture: Stream error: refused";
    backend.start_error = text;
    HealthCounter last_callback_ms = make_health_counter();
    auto sck = start_sck_capture(backend, last_callback_ms);
    ASSERT_FALSE(sck);
    EXPECT_EQ(sck.error(), text);
    EXPECT_EQ(last_callback_ms.use_count(), 1);
    EXPECT_EQ(last_callback_ms->load(), 0u);
    EXPECT_FALSE(backend.stream_alive());
}

}  // namespace
}  // namespace capture::system
