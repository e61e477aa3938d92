#include <gtest/gtest.h>

#include <vector>

#include "capture/sample_ring.hpp"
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
        const std::vector<float> sck_block(1920 + 7, 0.25f);
        const std::vector<float> mic_block(mic.chunk + 3, -0.5f);

        test::AllocationScope scope;
        for (int pass = 0; pass < 200; ++pass) {
            sck.pass.clear();
            mic.pass.clear();
            (void)sck_in.push(sck_block);
            (void)mic_in.push(mic_block);
            sck.drain_sck(sck_out);
            mic.drain_mic(mic_out);
        }
        EXPECT_EQ(scope.count(), 0u) << mic_rate;
        EXPECT_FALSE(sck.pass.empty());
    }
}

}  // namespace
}  // namespace capture
