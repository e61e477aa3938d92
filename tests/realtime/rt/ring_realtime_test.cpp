#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "capture/rt/sample_ring.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture {
namespace {

TEST(RingRealtime, PushAndPopAllocateNothing) {
    auto [producer, consumer] = make_sample_ring(4096);
    std::vector<float> block(1000, 0.5f);
    std::vector<float> out(1000);
    test::AllocationScope scope;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(producer.push(block), block.size());
        auto slots = producer.write_slots(10);
        producer.commit(slots.size());
        EXPECT_TRUE(consumer.pop_block(out));
        EXPECT_TRUE(consumer.pop_block(std::span(out).first(10)));
    }
    EXPECT_EQ(scope.count(), 0u);
}

// The delivery marks beside the samples, written on the audio thread and read by the mixer,
// including the mark that finds their ring full.
TEST(RingRealtime, DeliveryMarksAllocateNothing) {
    auto [producer, consumer] = make_sample_ring(4096);
    std::vector<float> block(100, 0.5f);
    std::vector<float> out(100);
    DeliveryMark mark;
    test::AllocationScope scope;
    for (std::size_t i = 0; i < 2 * SampleRingState::kMarkCapacity; ++i) {
        (void)producer.push(block);
        producer.mark(i, std::chrono::steady_clock::now());
        (void)consumer.pop_block(out);
    }
    std::size_t marks = 0;
    while (consumer.pop_mark(mark)) ++marks;
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(marks, SampleRingState::kMarkCapacity);
    EXPECT_EQ(mark.dropped, SampleRingState::kMarkCapacity - 1);
}

}  // namespace
}  // namespace capture
