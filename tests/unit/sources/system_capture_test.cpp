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
