#include <gtest/gtest.h>

#include <vector>

#include "capture/dsp/stereo_interleaver.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture::mixer {
namespace {

struct CountingSink final : FrameSink {
    std::size_t values = 0;
    std::expected<void, std::string> write_frames(std::span<const float> interleaved) override {
        values += interleaved.size();
        return {};
    }
};

TEST(StereoInterleaverRealtime, PushingAllocatesNothing) {
    StereoInterleaver interleaver(16000, 1024);
    CountingSink sink;
    const std::vector<float> pass(5000, 0.5f);
    const std::span<const float> all(pass);
    test::AllocationScope scope;
    for (int i = 0; i < 20; ++i) {
        (void)interleaver.push(kLeft, all.first(320), sink);
        (void)interleaver.push(kRight, all.first(960), sink);  // ahead, then past the lead
        (void)interleaver.push(kRight, all, sink);
        (void)interleaver.push(kLeft, all, sink);
    }
    (void)interleaver.finish(sink);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(sink.values, 0u);
}

}  // namespace
}  // namespace capture::mixer
