#include "capture/dsp/stereo_interleaver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace capture::mixer {
namespace {

// Keeps every frame it is handed; can be told to refuse.
struct CollectingSink final : FrameSink {
    std::vector<std::pair<float, float>> frames;
    std::size_t calls = 0;
    bool refuse = false;
    std::expected<void, std::string> write_frames(std::span<const float> interleaved) override {
        ++calls;
        if (refuse) return std::unexpected(std::string("disk full"));
        EXPECT_EQ(interleaved.size() % 2, 0u);
        for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
            frames.emplace_back(interleaved[i], interleaved[i + 1]);
        }
        return {};
    }
};

// Sample i of the left track is 1000 + i, of the right 2000 + i: a frame shows where both came
// from. 0 is the silence the interleaver writes.
std::vector<float> track(float base, std::size_t from, std::size_t n) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = base + static_cast<float>(from + i);
    return samples;
}

struct Pass {
    std::size_t channel;
    std::size_t samples;
};

// Pushes the passes in order (each channel's samples numbered on from its last), then finishes.
CollectingSink run(StereoInterleaver& interleaver, const std::vector<Pass>& passes) {
    CollectingSink sink;
    std::size_t next[2] = {0, 0};
    for (const Pass& pass : passes) {
        const float base = pass.channel == kLeft ? 1000.0f : 2000.0f;
        EXPECT_TRUE(
            interleaver.push(pass.channel, track(base, next[pass.channel], pass.samples), sink));
        next[pass.channel] += pass.samples;
    }
    EXPECT_TRUE(interleaver.finish(sink));
    return sink;
}

// Within the lead, sample n of each track lands in frame n, whatever the passes' sizes and
// order; the shorter track is padded with silence at the end.
TEST(StereoInterleaver, PairsSampleNOfEachTrackWhateverThePasses) {
    struct Case {
        const char* name;
        std::vector<Pass> passes;
        std::size_t left, right;  // samples of each track
    };
    const std::vector<Case> cases = {
        {"left ahead, then right catches up", {{kLeft, 7}, {kRight, 3}, {kRight, 4}}, 7, 7},
        {"the lead changes sides", {{kLeft, 3}, {kRight, 5}, {kLeft, 4}, {kRight, 1}}, 7, 6},
        {"one pass covers several of the other",
         {{kRight, 2}, {kLeft, 1}, {kLeft, 1}, {kLeft, 9}, {kRight, 8}},
         11,
         10},
        {"a pass larger than the batch", {{kLeft, 2500}, {kRight, 2600}}, 2500, 2600},
        {"only one track ever delivers", {{kRight, 5}}, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StereoInterleaver interleaver(4000, 1024);
        const CollectingSink sink = run(interleaver, c.passes);
        const std::size_t frames = std::max(c.left, c.right);
        ASSERT_EQ(sink.frames.size(), frames);
        EXPECT_EQ(interleaver.frames(), frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const float left = i < c.left ? 1000.0f + static_cast<float>(i) : 0.0f;
            const float right = i < c.right ? 2000.0f + static_cast<float>(i) : 0.0f;
            ASSERT_EQ(sink.frames[i], std::make_pair(left, right)) << "frame " << i;
        }
        EXPECT_EQ(interleaver.silenced(kLeft) + interleaver.silenced(kRight), 0u);
    }
}

// A stalled track more than the lead behind: the other keeps every sample, in order, in memory
// of the lead's size; the stalled one is silence where it no longer fit, and when its gap comes
// late those samples are skipped, so what follows is back at its place.
TEST(StereoInterleaver, AStalledTrackIsSilencedBeyondTheLeadAndItsLateSamplesSkipped) {
    constexpr std::size_t kLead = 100;
    StereoInterleaver interleaver(kLead, 16);
    // The microphone stalls for 350 samples while system audio goes on in uneven passes, then
    // its gap arrives in one piece with what followed it.
    const CollectingSink sink = run(interleaver, {{kLeft, 20},
                                                  {kRight, 20},
                                                  {kRight, 130},
                                                  {kRight, 90},
                                                  {kRight, 130},
                                                  {kLeft, 380},
                                                  {kRight, 30}});
    ASSERT_EQ(sink.frames.size(), 400u);
    const std::size_t silenced = 370 - kLead - 20;  // beyond the lead while it stalled
    EXPECT_EQ(interleaver.silenced(kLeft), silenced);
    EXPECT_EQ(interleaver.silenced(kRight), 0u);
    EXPECT_EQ(interleaver.pushed(kLeft), 400u);
    for (std::size_t i = 0; i < 400; ++i) {
        // System audio: every sample at its place.
        ASSERT_EQ(sink.frames[i].second, 2000.0f + static_cast<float>(i)) << i;
        const bool silent = i >= 20 && i < 20 + silenced;
        ASSERT_EQ(sink.frames[i].first, silent ? 0.0f : 1000.0f + static_cast<float>(i)) << i;
    }
}

TEST(StereoInterleaver, TheSinksFirstErrorIsReturnedAndCountsGoOn) {
    StereoInterleaver interleaver(100, 8);
    CollectingSink sink;
    sink.refuse = true;
    EXPECT_TRUE(interleaver.push(kLeft, track(1000, 0, 20), sink));  // held: nothing written
    auto refused = interleaver.push(kRight, track(2000, 0, 20), sink);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "disk full");
    EXPECT_EQ(interleaver.frames(), 20u);
    EXPECT_EQ(sink.calls, 3u);  // 8 + 8 + 4 frames
}

}  // namespace
}  // namespace capture::mixer
