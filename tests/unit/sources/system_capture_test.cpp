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

// A stream the backend opened again is announced once, by the first mark of its own, so the
// mixer places it on its own timing; the caller's callback is still told. A backend that counts
// its streams (DeliveryTimeInfo::stream) has the new stream's first delivery announce it, though
// it came before the change was told, and the change announces nothing more; from one that does
// not, the delivery after the change callback is announced, and without the callback nothing.
TEST(StartSckCapture, AReopenedStreamIsAnnouncedByItsFirstMark) {
    // Each step: a delivery of stream 1 or 2 (0: uncounted), or -1: the backend tells of the reopen.
    struct Case {
        const char* name;
        bool told;
        std::vector<int> script;
        std::vector<std::uint32_t> announced;
    };
    const std::vector<Case> cases = {
        {"uncounted, told", true, {0, -1, 0, 0}, {0, 48000, 0}},
        {"uncounted, not told", false, {0, -1, 0, 0}, {0, 0, 0}},
        {"counted, delivering before it is told", true, {1, 2, -1, 2, 2}, {0, 48000, 0, 0}},
        {"counted, told first", true, {1, -1, 2, 2}, {0, 48000, 0}},
        {"counted, not told", false, {1, 1, 2, 2}, {0, 0, 48000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeSystemAudio backend;
        platform::FollowOptions follow;
        follow.reconnect = true;
        int changes = 0;
        if (c.told) {
            follow.on_change = [&](const std::string&, platform::StreamChange, const std::string&) {
                ++changes;
            };
        }
        auto sck = start_sck_capture(backend, make_health_counter(), {}, follow);
        ASSERT_TRUE(sck) << sck.error();
        auto delivery = FakeDelivery::interleaved({0.25f, -0.25f});
        for (int step : c.script) {
            if (step < 0) {
                ASSERT_TRUE(backend.reopen(platform::StreamChange::default_changed, "headphones"));
                continue;
            }
            platform::DeliveryTimeInfo timing;
            timing.stream = static_cast<std::uint64_t>(step);
            ASSERT_TRUE(backend.deliver(delivery, timing));
        }
        std::vector<std::uint32_t> announced;
        DeliveryMark mark;
        while (sck->consumer.pop_mark(mark)) announced.push_back(mark.stream_rate);
        EXPECT_EQ(announced, c.announced);
        EXPECT_EQ(changes, c.told ? 1 : 0);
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
