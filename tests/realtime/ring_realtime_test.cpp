#include <gtest/gtest.h>

#include <vector>

#include "capture/sample_ring.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture {
namespace {

TEST(RingRealtime, PushAndPopAllocateNothing) {
    auto [producer, consumer] = make_sample_ring(4096);
    std::vector<float> block(1000, 0.5f);
    std::vector<float> out(1000);
    test::AllocationScope scope;
    for (int i = 0; i < 100; ++i) {
        // Each round writes 1000 + 10 values and reads the same 1010 back, so the ring is empty
        // before the next round and the positions wrap about every four rounds.
        EXPECT_EQ(producer.push(block), block.size());
        auto slots = producer.write_slots(10);
        producer.commit(slots.size());
        EXPECT_TRUE(consumer.pop_block(out));
        EXPECT_TRUE(consumer.pop_block(std::span(out).first(10)));
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace capture
