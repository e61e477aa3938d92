#include "platform/macos/portable/sck_delivery.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace capture::platform::macos {
namespace {

struct RecordingSink final : AudioSink {
    void on_output(const SystemAudioDelivery& delivery, const DeliveryTimeInfo& timing) override {
        buffer_counts.push_back(delivery.buffers.size());
        streams.push_back(timing.stream);
    }
    std::vector<std::size_t> buffer_counts;
    std::vector<std::uint64_t> streams;
};

TEST(SckDelivery, OnlyAudioOutputsAreReadAndReachTheSinkEvenWhenUnreadable) {
    const float samples[4] = {1, 2, 3, 4};
    const AudioBuffer buffer{2, sizeof samples, samples};
    const std::optional<SystemAudioDelivery> readable = SystemAudioDelivery{{&buffer, 1}};
    const struct {
        int output_type;
        std::optional<SystemAudioDelivery> read;
        std::vector<std::size_t> sink_saw;  // buffer count of each delivery the sink got
    } cases[] = {
        {kOutputTypeAudio, readable, {1}},
        {kOutputTypeAudio, std::nullopt, {0}},  // CoreMedia refused: an empty delivery
        {0, readable, {}},                      // screen
        {2, readable, {}},                      // microphone
        {-1, readable, {}},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        int reads = 0;
        int timings = 0;
        forward_output(
            sink, c.output_type,
            [&] {
                ++reads;
                return c.read;
            },
            [&] {
                ++timings;
                DeliveryTimeInfo timing;
                timing.stream = 3;
                return timing;
            });
        EXPECT_EQ(sink.buffer_counts, c.sink_saw) << "output type " << c.output_type;
        EXPECT_EQ(reads, c.sink_saw.empty() ? 0 : 1) << "output type " << c.output_type;
        // The timing goes with the delivery it was read for, and is read only for one.
        EXPECT_EQ(timings, reads) << "output type " << c.output_type;
        EXPECT_EQ(sink.streams, std::vector<std::uint64_t>(c.sink_saw.size(), 3))
            << "output type " << c.output_type;
    }
}

}  // namespace
}  // namespace capture::platform::macos
