#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/sources/mic_capture.hpp"
#include "fakes/fake_audio_host.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture::mic {
namespace {

using platform::SampleFormat;

template <class Sample>
void expect_steady_state_allocates_nothing(SampleFormat format, std::uint16_t channels) {
    SCOPED_TRACE(std::string(platform::sample_format_name(format)) + " x" +
                 std::to_string(channels));
    fakes::FakeAudioHost host;
    // 100 Hz makes a 6000-sample ring, so the loop below also runs into a full ring.
    host.script.config = {100, channels, format};
    auto [tx, rx] = watchdog::make_watchdog_channel();
    auto mic = start_mic_capture(host, std::move(tx));
    ASSERT_TRUE(mic) << mic.error();

    const std::vector<Sample> small(512u * channels, Sample{1});
    const std::vector<Sample> large(10000u * channels, Sample{1});
    const std::vector<Sample> ragged(7, Sample{1});
    ASSERT_TRUE(host.deliver(large));  // the one block allowed to grow the scratch buffer

    bool delivered = true;
    std::vector<float> drained(256);
    std::size_t allocations = 0;
    {
        test::AllocationScope scope;
        for (int i = 0; i < 50; ++i) {
            delivered &= host.deliver(small);
            delivered &= host.deliver(large);
            delivered &= host.deliver(ragged);
            delivered &= host.deliver(std::span<const Sample>());
            (void)mic->consumer.pop_block(drained);
        }
        allocations = scope.count();
    }
    EXPECT_TRUE(delivered);
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(mic->dropped_samples->load(), 0u) << "the full-ring path should have run";
}

TEST(MicRealtime, DataCallbackAllocatesNothingInSteadyState) {
    for (std::uint16_t channels : {1, 2}) {
        expect_steady_state_allocates_nothing<float>(SampleFormat::F32, channels);
        expect_steady_state_allocates_nothing<std::int16_t>(SampleFormat::I16, channels);
        expect_steady_state_allocates_nothing<std::uint16_t>(SampleFormat::U16, channels);
    }
}

}  // namespace
}  // namespace capture::mic
