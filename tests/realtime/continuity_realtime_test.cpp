#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "capture/drift_corrector.hpp"
#include "capture/drift_estimator.hpp"
#include "capture/track_timeline.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;

// What the drain does for a track on every delivery: place it, observe it, correct it, and list
// gaps, past the list's capacity too.
TEST(ContinuityRealtime, TimelineEstimatorAndCorrectorAllocateNothing) {
    const auto start = Clock::time_point{} + std::chrono::hours(1);
    TrackTimeline timeline(TrackKind::sys, start, 16000, 4);
    DriftEstimator estimator(16000.0);
    DriftCorrector corrector(16000);
    std::vector<float> pass;
    pass.reserve(2048);

    test::AllocationScope scope;
    std::uint64_t frames = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto t = start + std::chrono::milliseconds(20 * i + 60 * (i / 100));
        frames += 320;
        estimator.observe(t, frames);
        pass.clear();
        const Placement p = timeline.place(t - std::chrono::milliseconds(20), GapCause::stalled);
        pass.resize(p.silence, 0.0f);
        const std::size_t from = pass.size();
        for (int k = 0; k < 320; ++k) pass.push_back(std::sin(0.1f * static_cast<float>(k)));
        timeline.advance(320);
        if (i % 7 == 0) timeline.insert_silence(3, GapCause::ring_full);
        const double lead = estimator.ready() ? timeline.lead(estimator.time_of(frames)) : 0.0;
        // Far ahead, then far behind: both kinds of splice run.
        timeline.adjust(corrector.apply(pass, from, lead + (i % 2 ? 500.0 : -500.0)));
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(timeline.unlisted_gaps(), 0u);
    EXPECT_TRUE(estimator.ready());
    EXPECT_GT(corrector.added() + corrector.removed(), 0u);
}

}  // namespace
}  // namespace capture
