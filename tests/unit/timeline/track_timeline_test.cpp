#include "capture/timeline/track_timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace capture {
namespace {

using Clock = TrackTimeline::Clock;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::time_point{} + hours(5);

TEST(TrackTimeline, DueSamplesAreExactAndRoundedAtAnyLength) {
    struct Case {
        std::uint32_t rate;
        nanoseconds after;
        std::uint64_t due;
    };
    for (const Case c : {
             Case{16000, -milliseconds(5), 0},
             Case{16000, nanoseconds(0), 0},
             Case{16000, nanoseconds(31'249), 0},  // just under half a sample
             Case{16000, nanoseconds(31'250), 1},  // half a sample rounds up
             Case{16000, microseconds(62'500), 1000},
             Case{16000, seconds(1), 16000},
             Case{16000, hours(10) + milliseconds(1), 576'000'016},
             // A naive ns * rate overflows 64 bits here.
             Case{48000, hours(1000) + nanoseconds(20'833), 172'800'000'001},
             Case{44100, seconds(3) + milliseconds(500), 154'350},
         }) {
        const TrackTimeline timeline(TrackKind::mic, kStart, c.rate);
        EXPECT_EQ(timeline.due_at(kStart + c.after), c.due) << c.rate << " Hz, " << c.after;
    }
}

TEST(TrackTimeline, TrackWhoseDeviceStartsLateBeginsWithSilence) {
    TrackTimeline timeline(TrackKind::sys, kStart, 16000);
    // Whatever the caller thinks happened, silence before the first sample is a late start.
    const Placement p = timeline.place(kStart + milliseconds(150), GapCause::device_gone);
    EXPECT_EQ(p, (Placement{2400, 0}));
    EXPECT_EQ(timeline.written(), 2400u);
    ASSERT_EQ(timeline.gaps().size(), 1u);
    EXPECT_EQ(timeline.gaps()[0], (Gap{TrackKind::sys, 0, 2400, GapCause::late_start}));
}

TEST(TrackTimeline, DifferencesBelowOneMillisecondAreLeftToTheDriftCorrection) {
    struct Case {
        std::int64_t offset_samples;  // delivery's first sample against what was written
        Placement placement;
    };
    for (const Case c : {Case{0, {}}, Case{15, {}}, Case{-15, {}}, Case{16, {16, 0}},
                         Case{-16, {0, 16}}, Case{-400, {0, 400}}}) {
        TrackTimeline timeline(TrackKind::mic, kStart, 16000);
        timeline.advance(16000);
        const auto at = kStart + seconds(1) + microseconds(62'500 * c.offset_samples / 1000);
        EXPECT_EQ(timeline.place(at, GapCause::device_gone), c.placement) << c.offset_samples;
        EXPECT_EQ(timeline.gaps().size(), c.placement.silence > 0 ? 1u : 0u) << c.offset_samples;
    }
}

TEST(TrackTimeline, GapsAreListedWithTrackStartLengthAndCause) {
    TrackTimeline timeline(TrackKind::mic, kStart, 16000);
    EXPECT_EQ(timeline.place(kStart, GapCause::device_gone), Placement{});
    timeline.advance(16000);
    EXPECT_EQ(timeline.place(kStart + milliseconds(1500), GapCause::device_gone).silence, 8000u);
    timeline.insert_silence(100, GapCause::ring_full);
    timeline.insert_silence(60, GapCause::ring_full);  // the same hole growing: one gap
    timeline.insert_silence(0, GapCause::ring_full);
    timeline.advance(320);
    timeline.insert_silence(40, GapCause::ring_full);  // samples came between: a new gap
    EXPECT_EQ(timeline.place(kStart + seconds(4), GapCause::server_restart).silence,
              64000u - 24520u);

    const std::vector<Gap> expected{
        {TrackKind::mic, 16000, 8000, GapCause::device_gone},
        {TrackKind::mic, 24000, 160, GapCause::ring_full},
        {TrackKind::mic, 24480, 40, GapCause::ring_full},
        {TrackKind::mic, 24520, 39480, GapCause::server_restart},
    };
    EXPECT_EQ(std::vector<Gap>(timeline.gaps().begin(), timeline.gaps().end()), expected);
    EXPECT_EQ(timeline.silence_total(), 8000u + 160u + 40u + 39480u);
    EXPECT_EQ(timeline.written(), 64000u);
}

TEST(TrackTimeline, GapsBeyondTheListAreCountedAndStillFilled) {
    TrackTimeline timeline(TrackKind::sys, kStart, 16000, 2);
    for (int i = 0; i < 5; ++i) {
        timeline.advance(10);
        timeline.insert_silence(7, GapCause::stalled);
    }
    EXPECT_EQ(timeline.gaps().size(), 2u);
    EXPECT_EQ(timeline.unlisted_gaps(), 3u);
    EXPECT_EQ(timeline.written(), 85u);
}

// Ten hours of 20 ms deliveries broken by outages of random, sample-fractional lengths: however
// many gaps, every delivery starts within one sample of where the clock puts it.
TEST(TrackTimeline, RepeatedGapsNeverAccumulateAnError) {
    for (const std::uint32_t rate : {16000u, 44100u, 48000u}) {
        TrackTimeline timeline(TrackKind::mic, kStart, rate);
        std::mt19937_64 gen(rate);
        std::uniform_int_distribution<std::int64_t> outage_ns(2'000'000, 3'000'000'000);
        std::uniform_int_distribution<int> deliveries_between(1, 3000);
        const std::uint64_t block = rate / 50;
        // The device runs on the monotonic clock here; each delivery's first sample is at t.
        auto t = kStart + milliseconds(37);
        double worst = 0.0;
        while (t < kStart + hours(10)) {
            const Placement p = timeline.place(t, GapCause::device_gone);
            EXPECT_EQ(p.skip, 0u);
            const double ideal = std::chrono::duration<double>(t - kStart).count() * rate;
            worst = std::max(worst, std::fabs(static_cast<double>(timeline.written()) - ideal));
            const int n = deliveries_between(gen);
            timeline.advance(block * n);
            t += nanoseconds(static_cast<std::int64_t>(block * n * 1'000'000'000 / rate));
            t += nanoseconds(outage_ns(gen));
        }
        EXPECT_LE(worst, 1.0) << rate << " Hz";
        EXPECT_GT(timeline.gaps().size(), 10u);
    }
}

TEST(TrackTimeline, LeadIsTheLastSamplesDistanceFromItsPlace) {
    TrackTimeline timeline(TrackKind::mic, kStart, 16000);
    timeline.advance(16001);  // samples 0..16000; sample 16000 belongs at 1 s
    EXPECT_NEAR(timeline.lead(kStart + seconds(1)), 0.0, 1e-9);
    EXPECT_NEAR(timeline.lead(kStart + seconds(1) - milliseconds(2)), 32.0, 1e-6);
}

}  // namespace
}  // namespace capture
