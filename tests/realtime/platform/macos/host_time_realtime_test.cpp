#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/macos/portable/host_time.hpp"
#include "platform/macos/portable/sck_delivery.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture::platform::macos {
namespace {

struct CountingSink final : AudioSink {
    void on_output(const SystemAudioDelivery&, const DeliveryTimeInfo& timing) override {
        latency += timing.latency;
    }
    std::chrono::nanoseconds latency{0};
};

// What the AUHAL render callback and the capture's output queue run for every delivery.
TEST(HostTimeRealtime, PlacingADeliveryAllocatesNothing) {
    const HostTimebase timebase{125, 3};
    const std::uint64_t first = 86'400'000'000;  // an hour of 24 MHz ticks
    CountingSink sink;
    std::chrono::nanoseconds latency{0};
    test::AllocationScope scope;
    for (std::uint64_t i = 0; i < 100; ++i) {
        const std::uint64_t stamp = first + i * 256'000;
        latency += render_timing(HostStamp{kHostTimeValid, stamp}, stamp + 300'000, timebase, 512,
                                 48000, 64)
                       .latency;
        latency += render_timing(HostStamp{0, stamp}, stamp, timebase, 512, 48000, 64).latency;
        forward_output(
            sink, kOutputTypeAudio, [] { return std::optional<SystemAudioDelivery>{}; },
            [&] {
                return presentation_timing(
                    MediaTime{static_cast<std::int64_t>(stamp), 24'000'000, kMediaTimeValid},
                    stamp + 600'000, timebase, 1024, 48000);
            });
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(latency.count(), 0);
    EXPECT_GT(sink.latency.count(), 0);
}

}  // namespace
}  // namespace capture::platform::macos
