#include <gtest/gtest.h>

#include <vector>

#include "capture/dsp/fft_resampler.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture::mixer {
namespace {

TEST(FftResamplerRealtime, ProcessAllocatesNothing) {
    // 48000 Hz writes every call; 44056 Hz holds input across calls.
    for (std::uint32_t rate : {48000u, 44056u}) {
        auto converter = FftResampler::create(rate, 16000, rate / 50, 1, 1, FixedSide::Input);
        ASSERT_TRUE(converter) << converter.error();
        std::vector<float> input(rate / 50, 0.25f);
        std::vector<float> output(converter->max_output_frames());
        const float* in_channel = input.data();
        float* out_channel = output.data();
        const InputView in{{&in_channel, 1}, input.size()};

        test::AllocationScope scope;
        std::size_t written = 0;
        for (int call = 0; call < 50; ++call) {
            auto view = make_output_view({&out_channel, 1}, output.size(), output.size());
            ASSERT_TRUE(view);
            auto done = converter->process(in, *view);
            ASSERT_TRUE(done);
            written += done->frames_written;
        }
        EXPECT_EQ(scope.count(), 0u) << rate;
        EXPECT_GT(written, 0u);
    }
}

}  // namespace
}  // namespace capture::mixer
