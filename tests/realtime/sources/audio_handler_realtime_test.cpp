#include <gtest/gtest.h>

#include <vector>

#include "capture/sources/audio_handler.hpp"
#include "fakes/fake_delivery.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture::system {
namespace {

using fakes::FakeDelivery;

TEST(AudioHandlerRealtime, DeliveriesAllocateNothing) {
    auto [producer, consumer] = make_sample_ring(48000);
    auto last_callback_ms = make_health_counter();
    auto dropped = make_health_counter();
    AudioHandler handler(std::move(producer), last_callback_ms, dropped);

    // About 20 ms of 48 kHz stereo in each of the shapes a backend delivers.
    auto planar =
        FakeDelivery::planar({std::vector<float>(960, 0.5f), std::vector<float>(960, -0.5f)});
    auto interleaved = FakeDelivery::interleaved(std::vector<float>(1920, 0.25f));
    auto several =
        FakeDelivery::buffers({std::vector<float>(100, 1.0f), std::vector<float>(101, 1.0f)});
    auto unavailable = FakeDelivery::unavailable();
    std::vector<float> drained(1000);

    std::size_t allocations = 0;
    {
        test::AllocationScope scope;
        // Enough rounds to fill the ring, so the overflow paths run too.
        for (int i = 0; i < 40; ++i) {
            handler.on_output(planar, {});
            handler.on_output(interleaved, {});
            handler.on_output(several, {});
            handler.on_output(unavailable, {});
            handler.on_output(planar.view({44100, 2}), {});
            (void)consumer.pop_block(drained);
        }
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(dropped->load(), 0u) << "the full-ring path should have run";
    EXPECT_GT(last_callback_ms->load(), 0u);
}

}  // namespace
}  // namespace capture::system
