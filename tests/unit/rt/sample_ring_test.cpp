#include "capture/rt/sample_ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace capture {
namespace {

std::vector<float> ramp(std::size_t n, float start) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(SampleRing, PartialPushStoresLeadingSamplesAndNeverOverwrites) {
    auto [producer, consumer] = make_sample_ring(10);
    EXPECT_EQ(producer.push(ramp(7, 0)), 7u);
    EXPECT_EQ(producer.push(ramp(5, 100)), 3u);  // only 100, 101, 102 fit
    EXPECT_EQ(producer.push(ramp(1, 200)), 0u);
    EXPECT_EQ(consumer.available(), 10u);
    std::vector<float> out(10);
    ASSERT_TRUE(consumer.pop_block(out));
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 100, 101, 102}));
}

TEST(SampleRing, PopTakesExactlyOneBlockOrNothing) {
    auto [producer, consumer] = make_sample_ring(16);
    ASSERT_EQ(producer.push(ramp(5, 0)), 5u);
    std::vector<float> six(6, -1.0f);
    EXPECT_FALSE(consumer.pop_block(six));
    EXPECT_EQ(six, std::vector<float>(6, -1.0f));
    EXPECT_EQ(consumer.available(), 5u);
    std::vector<float> four(4);
    ASSERT_TRUE(consumer.pop_block(four));
    EXPECT_EQ(four, ramp(4, 0));
    EXPECT_EQ(consumer.available(), 1u);
}

TEST(SampleRing, WrapsAroundTheEndOfStorage) {
    auto [producer, consumer] = make_sample_ring(8);
    std::vector<float> out(6);
    ASSERT_EQ(producer.push(ramp(6, 0)), 6u);
    ASSERT_TRUE(consumer.pop_block(out));
    // Write position is 6 of 8: the next push and pop both cross the end.
    ASSERT_EQ(producer.push(ramp(7, 10)), 7u);
    EXPECT_EQ(producer.free_space(), 1u);
    std::vector<float> seven(7);
    ASSERT_TRUE(consumer.pop_block(seven));
    EXPECT_EQ(seven, ramp(7, 10));
}

TEST(SampleRing, WriteSlotsSplitAtTheEndAndPublishOnCommit) {
    auto [producer, consumer] = make_sample_ring(8);
    std::vector<float> out(5);
    ASSERT_EQ(producer.push(ramp(5, 0)), 5u);
    ASSERT_TRUE(consumer.pop_block(out));
    auto slots = producer.write_slots(100);
    ASSERT_EQ(slots.first.size(), 3u);
    ASSERT_EQ(slots.second.size(), 5u);
    EXPECT_EQ(consumer.available(), 0u);  // nothing visible before commit
    for (std::size_t i = 0; i < 3; ++i) slots.first[i] = static_cast<float>(i);
    for (std::size_t i = 0; i < 2; ++i) slots.second[i] = static_cast<float>(3 + i);
    producer.commit(5);
    ASSERT_TRUE(consumer.pop_block(out));
    EXPECT_EQ(out, ramp(5, 0));
}

TEST(SampleRing, ConsumerOutlivesProducer) {
    auto [producer, consumer] = make_sample_ring(4);
    ASSERT_EQ(producer.push(ramp(3, 1)), 3u);
    { SampleProducer gone = std::move(producer); }
    std::vector<float> out(3);
    ASSERT_TRUE(consumer.pop_block(out));
    EXPECT_EQ(out, ramp(3, 1));
}

// Producer and consumer on two threads, odd block sizes that drift across the wrap point; every
// sample must arrive once, in order, except those the producer saw refused.
TEST(SampleRing, TwoThreadStressKeepsEverySampleInOrder) {
    constexpr std::size_t kTotal = 2'000'000;
    auto [producer, consumer] = make_sample_ring(1009);
    std::thread writer([&producer] {
        std::vector<float> block(97);
        std::size_t next = 0;
        while (next < kTotal) {
            const std::size_t n = std::min(block.size(), kTotal - next);
            for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<float>((next + i) % 65536);
            next += producer.push(std::span(block).first(n));  // refused samples are retried
        }
    });
    std::vector<float> block(61);
    std::size_t expected = 0;
    std::size_t mismatches = 0;
    while (expected + block.size() <= kTotal) {
        if (!consumer.pop_block(block)) continue;
        for (float v : block) {
            if (v != static_cast<float>(expected % 65536)) ++mismatches;
            ++expected;
        }
    }
    writer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(consumer.available(), kTotal - expected);
}

}  // namespace
}  // namespace capture
