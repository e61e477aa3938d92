#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "capture/engine/mixer_loop.hpp"
#include "capture/timeline/pause_watch.hpp"
#include "capture/timeline/track_timeline.hpp"

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(3);

Clock::time_point at_seconds(double s) {
    return kStart + duration_cast<Clock::duration>(duration<double>(s));
}

TEST(PauseWatch, OnlyALookLongAfterTheLastIsAStop) {
    struct Case {
        const char* name;
        double gap;  // seconds between two looks
        bool stop;
    };
    for (const Case& c : {Case{"a pass apart", 0.02, false}, Case{"just under", 0.999, false},
                          Case{"a second", 1.0, true}, Case{"a long stop", 30.0, true}}) {
        PauseWatch watch;
        EXPECT_FALSE(watch.look(at_seconds(1.0))) << c.name;
        const auto stop = watch.look(at_seconds(1.0 + c.gap));
        EXPECT_EQ(stop.has_value(), c.stop) << c.name;
        const auto seen = watch.last_stop(at_seconds(1.0 + c.gap));
        if (c.stop) {
            EXPECT_EQ(*stop, (PauseWatch::Stop{at_seconds(1.0), at_seconds(1.0 + c.gap)}))
                << c.name;
            EXPECT_EQ(seen, *stop) << c.name;
        } else {
            EXPECT_EQ(seen.from, seen.to) << c.name;
        }
    }
}

TEST(PauseWatch, AStopUnderWayShowsBeforeTheMixerLooksAgain) {
    PauseWatch watch;
    (void)watch.look(at_seconds(2.0));
    EXPECT_EQ(watch.last_stop(at_seconds(2.5)).from, watch.last_stop(at_seconds(2.5)).to);
    EXPECT_EQ(watch.last_stop(at_seconds(6.0)),
              (PauseWatch::Stop{at_seconds(2.0), at_seconds(6.0)}));
}

// A gap that begins in a stop is the stop's unless something outside the process caused it.
TEST(TrackTimeline, GapsBeginningInAStopArePaused) {
    struct Case {
        const char* name;
        double gap_at;  // seconds into the track
        GapCause cause;
        GapCause listed;
    };
    const Case cases[] = {
        {"in the stop", 3.0, GapCause::stalled, GapCause::paused},
        {"refused in the stop", 3.0, GapCause::ring_full, GapCause::paused},
        {"just before the last look", 1.9, GapCause::stalled, GapCause::paused},
        {"well before it", 1.0, GapCause::stalled, GapCause::stalled},
        {"after it", 5.5, GapCause::stalled, GapCause::stalled},
        {"a device gone in it", 3.0, GapCause::device_gone, GapCause::device_gone},
        {"a server restart in it", 3.0, GapCause::server_restart, GapCause::server_restart},
    };
    for (const Case& c : cases) {
        TrackTimeline timeline(TrackKind::mic, kStart, 16000);
        timeline.note_pause(at_seconds(2.0), at_seconds(5.0));
        timeline.list_gap(static_cast<std::uint64_t>(c.gap_at * 16000), 160, c.cause);
        ASSERT_EQ(timeline.gaps().size(), 1u) << c.name;
        EXPECT_EQ(timeline.gaps()[0].cause, c.listed) << c.name;
    }
}

// A microphone at 48 kHz delivering 10 ms blocks into the ring. From 2 s to 5 s it delivers
// nothing; what it captured in the first `kept` seconds of that comes at 5 s at once (a server
// keeping what it could for a stopped client), the rest is lost. `process_stopped`: the mixer
// makes no pass in that time either, so its clock jumps by 3 s.
struct PausedRun {
    std::vector<Gap> gaps;
};

PausedRun record(bool process_stopped, double kept) {
    auto [mic_in, mic_out] = make_sample_ring(48000 * 8);
    GapCauseNote note;
    Clock::time_point now = kStart;
    mixer::MixerSetup setup;
    setup.mic_consumer = std::move(mic_out);
    setup.mic_sample_rate = 48000;
    setup.mic.callback = [](std::span<const float>) {};
    setup.clock = {[&now] { return now; }, [](milliseconds) {}};
    setup.print_summary = false;
    auto loop = mixer::MixerLoop::open(std::move(setup));
    EXPECT_TRUE(loop) << loop.error();
    if (!loop) return {};
    loop->keep_on_timeline(kStart, &note, nullptr);

    constexpr std::uint64_t kBlock = 480;
    std::uint64_t next = 0;
    std::vector<float> held;
    std::vector<float> block(kBlock, 0.25f);
    int deliveries = 0;
    for (double t = 0.0; t <= 9.0; t += 0.005) {
        const bool stopped = t >= 2.0 && t < 5.0;
        for (;;) {
            const double first = next / 48000.0;
            const double arrival = (next + kBlock - 1) / 48000.0 + 0.002 + 0.001 * (deliveries % 3);
            if (arrival > t || (stopped && first >= 2.0 - 0.02)) break;
            next += kBlock;
            ++deliveries;
            if (first >= 2.0 + kept && first < 5.0) continue;  // lost
            held.insert(held.end(), block.begin(), block.end());
            if (first >= 2.0 && first < 2.0 + kept && t < 5.0) continue;  // kept for later
            EXPECT_EQ(mic_in.push(held), held.size());
            held.clear();
            mic_in.mark(0, at_seconds(std::max(arrival, t)));
        }
        if (stopped && process_stopped) continue;  // nothing of the process runs: no pass
        now = at_seconds(t);
        EXPECT_TRUE(loop->run_pass());
    }
    (void)loop->finish();
    // The fake's first delivery is a few milliseconds late, which is not what is tested here.
    PausedRun run;
    for (const Gap& gap : loop->timeline(TrackKind::mic)->gaps()) {
        if (gap.cause != GapCause::late_start) run.gaps.push_back(gap);
    }
    return run;
}

TEST(MixerPause, AStopOfTheProcessLeavesAPausedGapOfWhatWasLostOnly) {
    struct Case {
        const char* name;
        bool process_stopped;
        double kept;
        GapCause cause;
    };
    const Case cases[] = {
        {"stopped, a second kept", true, 1.0, GapCause::paused},
        {"stopped, nothing kept", true, 0.0, GapCause::paused},
        {"running: a stall", false, 1.0, GapCause::stalled},
    };
    for (const Case& c : cases) {
        const PausedRun run = record(c.process_stopped, c.kept);
        ASSERT_EQ(run.gaps.size(), 1u) << c.name;
        const Gap& gap = run.gaps[0];
        EXPECT_EQ(gap.cause, c.cause) << c.name;
        // As long as the audio lost, within a block; where in the stop the loss was the
        // deliveries cannot tell (what was kept came late, all at once), only that it was there.
        EXPECT_NEAR(static_cast<double>(gap.length), (3.0 - c.kept) * 16000, 200) << c.name;
        EXPECT_GE(gap.start, 2.0 * 16000 - 400) << c.name;
        EXPECT_LE(gap.start, (2.0 + c.kept) * 16000 + 200) << c.name;
    }
}

TEST(MixerPause, NothingLostInAStopLeavesNoGap) {
    const PausedRun run = record(true, 3.0);
    EXPECT_TRUE(run.gaps.empty());
}

}  // namespace
}  // namespace capture
