#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "capture/timeline/drift_estimator.hpp"
#include "capture/dsp/ratio_stage.hpp"
#include "capture/timeline/track_timeline.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;

// What the drain does for a track on every delivery: place it, observe it, pass it through the
// ratio stage and steer that, and list gaps, past the list's capacity too.
TEST(ContinuityRealtime, TimelineEstimatorAndRatioStageAllocateNothing) {
    const auto start = Clock::time_point{} + std::chrono::hours(1);
    TrackTimeline timeline(TrackKind::sys, start, 16000, 4);
    DriftEstimator estimator(16000.0);
    RatioStage stage(16000, 320);
    std::vector<float> pass;
    pass.reserve(2048);
    std::vector<float> block(320);

    test::AllocationScope scope;
    std::uint64_t frames = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto t = start + std::chrono::milliseconds(20 * i + 60 * (i / 100));
        frames += 320;
        estimator.observe(t, frames);
        pass.clear();
        const Placement p = timeline.place(t - std::chrono::milliseconds(20), GapCause::stalled);
        pass.resize(p.silence, 0.0f);
        for (int k = 0; k < 320; ++k) block[k] = std::sin(0.1f * static_cast<float>(k));
        stage.process(block, pass);
        timeline.advance(pass.size());
        if (i % 7 == 0) timeline.insert_silence(3, GapCause::ring_full);
        const double lead = estimator.ready() ? timeline.lead(estimator.time_of(frames)) : 0.0;
        // Far ahead, then far behind: the ratio runs to both bounds.
        stage.steer(estimator.ppm(), lead + (i / 500 % 2 ? 5000.0 : -5000.0));
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(timeline.unlisted_gaps(), 0u);
    EXPECT_TRUE(estimator.ready());
    EXPECT_GT(stage.added(), 0.0);
    EXPECT_GT(stage.removed(), 0.0);
}

}  // namespace
}  // namespace capture
