#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "capture/engine/block_conversion.hpp"
#include "capture/engine/converter_handover.hpp"
#include "capture/rt/health_counter.hpp"
#include "capture/rt/sample_ring.hpp"
#include "fakes/drain_stage.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture {
namespace {

// Steady state: buffers made once, pass buffers emptied every pass as the mixer does.
TEST(DrainRealtime, SteadyStateDrainsAllocateNothing) {
    for (std::uint32_t mic_rate : {48000u, 44100u, 44056u}) {
        auto [sck_in, sck_out] = make_sample_ring(48000 * 2);
        auto [mic_in, mic_out] = make_sample_ring(mic_rate);
        test::DrainStage sck(48000);
        test::DrainStage mic(mic_rate);
        std::vector<float> sck_block(1920 + 7, 0.25f);
        std::vector<float> mic_block(mic.chunk + 3, -0.5f);
        // Samples that are not numbers are replaced and counted in place.
        sck_block[5] = std::numeric_limits<float>::quiet_NaN();
        mic_block[7] = -std::numeric_limits<float>::infinity();
        sck.non_finite = make_health_counter();
        mic.non_finite = make_health_counter();
        // Beyond full scale: counted for 16-bit output as it goes to the file.
        std::fill(mic_block.begin() + 10, mic_block.begin() + 10 + mic.chunk / 2, 1.5f);
        mic.clipped = make_health_counter();

        test::AllocationScope scope;
        for (int pass = 0; pass < 200; ++pass) {
            sck.pass.clear();
            mic.pass.clear();
            (void)sck_in.push(sck_block);
            (void)mic_in.push(mic_block);
            sck.drain_sck(sck_out);
            mic.drain_mic(mic_out);
            mixer::count_clips(sck);  // no counter: nothing counted
            mixer::count_clips(mic);
        }
        EXPECT_EQ(scope.count(), 0u) << mic_rate;
        EXPECT_FALSE(sck.pass.empty());
        EXPECT_GT(mic.clipped->load(), 0u) << mic_rate;
    }
}

// A track on the timeline: marks read and judged, silence filled in for an outage and for
// refused samples, blocks assembled and converted, the device's rate measured and its drift
// corrected, all without allocating.
TEST(DrainRealtime, TimedDrainsAllocateNothing) {
    using Clock = std::chrono::steady_clock;
    for (bool system : {true, false}) {
        const std::uint32_t channels = system ? 2 : 1;
        // Room for the seconds a gap waits for its confirmation, as the real rings have.
        auto [in, out] = make_sample_ring(48000 * 2 * 4);
        test::DrainStage stage(48000);
        const Clock::time_point start{};
        stage.timed.emplace(TrackKind::mic, start, 48000, channels, 16000,
                            stage.converter.output_delay(), stage.max_output, nullptr);
        stage.timed->correct = true;
        const std::vector<float> block(480 * channels, 0.25f);
        std::uint64_t dropped = 0;

        test::AllocationScope scope;
        for (int pass = 0; pass < 1400; ++pass) {
            stage.pass.clear();
            // 10 ms deliveries from a device 1000 ppm fast; one second lost after the first, then
            // a stretch refused.
            auto arrival = start + std::chrono::microseconds(9990 * (pass + 1));
            if (pass > 100) arrival += std::chrono::seconds(1);
            if (pass >= 200 && pass < 205) {
                dropped += block.size();
            } else {
                (void)in.push(block);
            }
            in.mark(dropped, arrival);
            stage.drain_timed(out, system, arrival);
            stage.timed->timeline.advance(stage.pass.size());  // as the mixer's write does
        }
        EXPECT_EQ(scope.count(), 0u) << system;
        EXPECT_EQ(stage.timed->timeline.gaps().size(), 2u) << system;
        EXPECT_GT(stage.timed->drift().removed, 0u) << system;
    }
}

// A microphone that moves between devices at other rates: each new stream is announced, the old
// converter flushed, the one made ahead swapped in (and the old kept for the switch back), the
// new stream placed on its own timing; none of it allocates.
TEST(DrainRealtime, SwitchingToAConverterMadeAheadAllocatesNothing) {
    using Clock = std::chrono::steady_clock;
    auto [in, out] = make_sample_ring(48000 * 4);
    test::DrainStage stage(48000);
    const Clock::time_point start{};
    stage.timed.emplace(TrackKind::mic, start, 48000, 1, 16000, stage.converter.output_delay(),
                        stage.max_output, nullptr);
    stage.timed->correct = true;
    mixer::ConverterHandover handover(16000, 1);
    ASSERT_TRUE(handover.prepare(16000));
    ASSERT_TRUE(handover.prepare(44100));
    stage.timed->converters = &handover;
    const std::uint32_t rates[] = {48000, 16000, 44100, 48000, 16000};
    std::vector<float> block(480, 0.25f);
    auto arrival = start;

    test::AllocationScope scope;
    for (int pass = 0; pass < 1000; ++pass) {
        stage.pass.clear();
        const std::uint32_t rate = rates[(pass / 200) % 5];
        const bool first_of_stream = pass % 200 == 0 && pass > 0;
        // 10 ms deliveries; a switch loses 20 ms.
        arrival += std::chrono::milliseconds(first_of_stream ? 30 : 10);
        (void)in.push(std::span<const float>(block).first(rate / 100));
        in.mark(0, arrival, false, first_of_stream ? rate : 0);
        stage.drain_timed(out, false, arrival);
        stage.timed->timeline.advance(stage.pass.size());
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(stage.timed->input_rate, 16000u);
    EXPECT_GE(stage.timed->timeline.gaps().size(), 3u);
}

}  // namespace
}  // namespace capture
