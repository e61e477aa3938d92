#include "capture/sources/audio_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "capture/rt/wall_clock.hpp"
#include "fakes/delivery_time_cases.hpp"
#include "fakes/fake_delivery.hpp"
#include "fakes/ring_contents.hpp"
#include "platform/delivery_time_info.hpp"

namespace capture::system {
namespace {

using namespace std::chrono;
using fakes::FakeDelivery;

system_clock::time_point at(nanoseconds since_epoch) {
    return system_clock::time_point(duration_cast<system_clock::duration>(since_epoch));
}

TEST(UnixMillis, TruncatesAndClampsTimesBeforeTheEpochToZero) {
    const struct {
        nanoseconds since_epoch;
        std::uint64_t expected;
    } cases[] = {
        {0ns, 0},
        {-1ns, 0},
        {-seconds(5), 0},
        {999'999ns, 0},
        {1'000'000ns, 1},
        {1'999'999'999ns, 1999},
        {seconds(1'700'000'000) + 123'456'789ns, 1'700'000'000'123},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unix_millis(at(c.since_epoch)), c.expected) << c.since_epoch.count() << " ns";
    }
}

// The handler's clock reads this, so tests set the time of a delivery.
system_clock::time_point g_now;
system_clock::time_point fake_now() {
    return g_now;
}

class AudioHandlerTest : public testing::Test {
  protected:
    explicit AudioHandlerTest(std::size_t capacity = 64) {
        auto [producer, ring] = make_sample_ring(capacity);
        consumer = std::move(ring);
        handler = std::make_unique<AudioHandler>(std::move(producer), last_callback_ms, dropped,
                                                 &fake_now);
        g_now = at(seconds(1'700'000'000) + 250ms);
    }

    void deliver(const FakeDelivery& delivery) { handler->on_output(delivery, {}); }
    // Leaves exactly `room` free values, with the write position `offset` values into the ring.
    void leave_room(std::size_t room, std::size_t offset = 0) {
        std::vector<float> filler(offset);
        deliver(FakeDelivery::interleaved(filler));
        (void)consumer.pop_block(filler);
        deliver(FakeDelivery::interleaved(std::vector<float>(consumer.capacity() - room, -9)));
    }

    HealthCounter last_callback_ms = make_health_counter();
    HealthCounter dropped = make_health_counter();
    SampleConsumer consumer;
    std::unique_ptr<AudioHandler> handler;
};

TEST_F(AudioHandlerTest, RefusesDeliveriesInAnotherFormatAsDrops) {
    const platform::SystemAudioFormat others[] = {{44100, 2}, {48000, 1}, {48000, 6}, {0, 0}};
    for (const auto format : others) {
        handler->on_output(FakeDelivery::buffers({{1, 2, 3, 4}, {5, 6}}).view(format), {});
    }
    EXPECT_EQ(last_callback_ms->load(), 1'700'000'000'250u) << "the stream is alive all the same";
    EXPECT_EQ(consumer.available(), 0u);
    EXPECT_EQ(dropped->load(), 24u);
}

TEST_F(AudioHandlerTest, StampsEveryAudioDeliveryEvenWithoutSamples) {
    deliver(FakeDelivery::unavailable());
    EXPECT_EQ(last_callback_ms->load(), 1'700'000'000'250u);
    g_now = at(seconds(1'700'000'001));
    deliver(FakeDelivery::raw({}));  // an empty list
    EXPECT_EQ(last_callback_ms->load(), 1'700'000'001'000u);
    g_now = at(-seconds(1));
    deliver(FakeDelivery::interleaved({0.5f, 0.5f}));
    EXPECT_EQ(last_callback_ms->load(), 0u) << "a clock before the epoch stores 0";
    EXPECT_EQ(consumer.available(), 2u);
    EXPECT_EQ(dropped->load(), 0u);
}

TEST_F(AudioHandlerTest, WritesEachBufferWholeInListOrder) {
    deliver(FakeDelivery::interleaved({0.1f, -0.1f, 0.2f, -0.2f}));
    deliver(FakeDelivery::buffers({{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(fakes::drain(consumer),
              (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f, 1, 2, 3, 4, 5, 6}));
}

TEST_F(AudioHandlerTest, SkipsNullAndEmptyBuffersAndIgnoresTrailingBytes) {
    const std::vector<float> data{1, 2, 3, 4};
    deliver(FakeDelivery::raw({
        {2, 16, nullptr},      // no data
        {2, 0, data.data()},   // no bytes
        {2, 15, data.data()},  // three whole values and three stray bytes
        {2, 3, data.data()},   // not even one value
        {2, 8, data.data() + 2},
    }));
    EXPECT_EQ(fakes::drain(consumer), (std::vector<float>{1, 2, 3, 3, 4}));
    EXPECT_EQ(dropped->load(), 0u);
}

TEST_F(AudioHandlerTest, FullRingKeepsWhatItHasAndCountsEveryRefusedValue) {
    leave_room(3);
    deliver(FakeDelivery::buffers({{1, 2, 3, 4, 5}, {6, 7}}));
    EXPECT_EQ(dropped->load(), 4u);  // 2 of the first buffer, both of the second
    auto stored = fakes::drain(consumer);
    ASSERT_EQ(stored.size(), 64u);
    EXPECT_EQ(std::vector<float>(stored.begin(), stored.end() - 3), std::vector<float>(61, -9));
    EXPECT_EQ(std::vector<float>(stored.end() - 3, stored.end()), (std::vector<float>{1, 2, 3}));
}

TEST_F(AudioHandlerTest, InterleavesOneBufferPerChannelIntoFramePairs) {
    leave_room(64, 59);  // the run wraps past the end of the storage, mid-frame
    deliver(FakeDelivery::planar({{1, 2, 3, 4}, {10, 20, 30, 40}}));
    EXPECT_EQ(fakes::drain(consumer), (std::vector<float>{1, 10, 2, 20, 3, 30, 4, 40}));
    EXPECT_EQ(dropped->load(), 0u);
}

TEST_F(AudioHandlerTest, PlanarDeliveryWritesOnlyWholeFramesThatFit) {
    leave_room(5);
    deliver(FakeDelivery::planar({{1, 2, 3, 4}, {10, 20, 30, 40}}));
    EXPECT_EQ(dropped->load(), 4u);  // 8 values offered, two frames written
    auto stored = fakes::drain(consumer);
    EXPECT_EQ(std::vector<float>(stored.end() - 4, stored.end()),
              (std::vector<float>{1, 10, 2, 20}));
    EXPECT_EQ(stored.size(), 63u);
}

TEST_F(AudioHandlerTest, PlanarListsThatAreNotAnEqualPairGoAsTheyStand) {
    deliver(FakeDelivery::planar({{1, 2, 3}}));
    deliver(FakeDelivery::planar({{1, 2}, {3, 4, 5}}));
    deliver(FakeDelivery::planar({{1}, {2}, {3}}));
    EXPECT_EQ(fakes::drain(consumer), (std::vector<float>{1, 2, 3, 1, 2, 3, 4, 5, 1, 2, 3}));
    const std::vector<float> right{7, 8};
    deliver(FakeDelivery::raw({{1, 8, nullptr}, {1, 8, right.data()}}, true));
    EXPECT_EQ(fakes::drain(consumer), (std::vector<float>{7, 8}));
}

}  // namespace
}  // namespace capture::system

namespace capture::system {
namespace {

std::chrono::steady_clock::time_point g_arrival;
std::chrono::steady_clock::time_point fake_arrival() {
    return g_arrival;
}

// Each delivery that reaches the ring leaves a mark: where it ended, the refusals so far, and
// when it arrived, less what the backend says its server held back; a delivery the ring refuses
// in part is marked with its drops.
TEST(AudioHandlerMarks, MarkEachDeliveryWithItsEndDropsAndArrival) {
    auto [producer, consumer] = make_sample_ring(8);
    HealthCounter dropped = make_health_counter();
    AudioHandler handler(std::move(producer), make_health_counter(), dropped, &system_wall_clock,
                         &fake_arrival);
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    using std::chrono::microseconds;
    struct Step {
        std::size_t values;
        microseconds held_back;
        DeliveryMark expected;
    };
    const Step steps[] = {
        {4, microseconds(0), {4, 0, t0}},
        {2, microseconds(2500), {6, 0, t0 + std::chrono::milliseconds(10)}},
        {6, microseconds(0), {8, 4, t0 + std::chrono::milliseconds(20)}},  // one frame fits
    };
    for (const Step& step : steps) {
        g_arrival = step.expected.at + step.held_back;
        platform::DeliveryTimeInfo held_back;
        held_back.latency = step.held_back;
        handler.on_output(fakes::FakeDelivery::interleaved(std::vector<float>(step.values, 0.5f)),
                          held_back);
        DeliveryMark mark;
        ASSERT_TRUE(consumer.pop_mark(mark));
        EXPECT_EQ(mark.end, step.expected.end);
        EXPECT_EQ(mark.dropped, step.expected.dropped);
        EXPECT_EQ(mark.at, step.expected.at);
    }
    DeliveryMark none;
    EXPECT_FALSE(consumer.pop_mark(none));
}

// The timing the backend hands with a delivery places its mark, and says whether the server's
// clock placed it.
TEST(AudioHandlerMarks, TheTimingHandedWithADeliveryPlacesItsMark) {
    auto [producer, consumer] = make_sample_ring(64);
    AudioHandler handler(std::move(producer), make_health_counter(), make_health_counter(),
                         &system_wall_clock, &fake_arrival);
    g_arrival = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    for (const auto& c : fakes::delivery_time_cases(g_arrival)) {
        handler.on_output(fakes::FakeDelivery::interleaved({0.5f, 0.5f}), c.timing);
        DeliveryMark mark;
        ASSERT_TRUE(consumer.pop_mark(mark)) << c.what;
        EXPECT_EQ(mark.at, c.marked_at) << c.what;
        EXPECT_EQ(mark.on_server_clock, c.on_server_clock) << c.what;
    }
}

}  // namespace
}  // namespace capture::system
