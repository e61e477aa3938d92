#include "capture/timeline/delivery_timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;

struct Outage {
    double at = 0.0;      // seconds of audio before it
    double length = 0.0;  // seconds the device never delivered
};

struct Case {
    const char* name;
    double period;             // seconds of audio per delivery
    double jitter;             // each delivery arrives up to this much late
    std::size_t judged_every;  // deliveries observed between two draining passes
    std::vector<Outage> outages;
};

// Deliveries with random lateness and a few outages: every outage, and nothing else, must come
// out as missing frames, however the look-ahead window slides over the pending deliveries (one
// at a time, or in bursts long enough to overflow the pending queue).
TEST(DeliveryTiming, FindsEveryOutageAndNoOtherGapUnderJitter) {
    constexpr double kRate = 16000.0;
    const std::vector<Case> cases = {
        {"ten ms deliveries", 0.010, 0.008, 1, {{3.0, 0.050}, {7.5, 0.200}}},
        {"one ms deliveries", 0.001, 0.004, 1, {{2.0, 0.030}, {4.0, 0.100}}},
        {"drained in bursts", 0.001, 0.004, 700, {{2.0, 0.030}, {4.0, 0.100}}},
        {"queue overflows", 0.001, 0.004, 6000, {{5.0, 0.040}, {9.0, 0.060}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> late(0.0, c.jitter);
        DeliveryTiming timing(kRate, 1, nullptr);
        const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
        const auto frames_per = static_cast<std::uint64_t>(c.period * kRate);

        std::vector<std::uint64_t> missing;
        RingSegment segment;
        auto drain = [&](Clock::time_point now, bool final) {
            while (timing.next(segment, now, final)) {
                if (segment.missing > 0) missing.push_back(segment.missing);
            }
        };

        double captured = 0.0;  // capture instant of the next frame, seconds after the start
        std::uint64_t end = 0;
        std::size_t next_outage = 0;
        Clock::time_point now = start;
        for (std::size_t k = 1; captured < 12.0; ++k) {
            if (next_outage < c.outages.size() && captured >= c.outages[next_outage].at) {
                captured += c.outages[next_outage++].length;
            }
            captured += c.period;
            end += frames_per;
            now = start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(captured + 0.002 + late(random)));
            timing.observe(DeliveryMark{end, 0, now});
            if (k % c.judged_every == 0) drain(now, false);
        }
        drain(now, true);

        ASSERT_EQ(missing.size(), c.outages.size());
        for (std::size_t i = 0; i < missing.size(); ++i) {
            const double expected = c.outages[i].length * kRate;
            // Within the jitter of the deliveries around the outage.
            EXPECT_NEAR(static_cast<double>(missing[i]), expected, c.jitter * kRate) << i;
        }
    }
}

// The first samples must not wait a whole quarter second of look-ahead: deliveries of the
// recording's first half second are judged on a short one, later ones on the full one. A
// server-clocked first delivery, which places the track on answers that can start late, waits for
// a quarter second; those after it in the warm-up are judged on the short one.
TEST(DeliveryTiming, JudgesTheFirstDeliveriesOnAShorterLookAhead) {
    using std::chrono::milliseconds;
    struct Kind {
        const char* name;
        bool on_server_clock;
        Clock::duration first;
        Clock::duration full;
    };
    for (const Kind& kind :
         {Kind{"arrivals", false, DeliveryTiming::kFirstSettle, milliseconds(250)},
          Kind{"server clock", true, milliseconds(250), DeliveryTiming::kServerClockSettle}}) {
        SCOPED_TRACE(kind.name);
        const Clock::time_point first = Clock::time_point{} + std::chrono::hours(1);
        RingSegment segment;
        DeliveryTiming timing(16000.0, 1, nullptr);
        timing.warm_up_until(first + DeliveryTiming::kWarmUp);
        timing.observe(DeliveryMark{160, 0, first, kind.on_server_clock});
        EXPECT_FALSE(timing.next(segment, first + kind.first - milliseconds(1), false));
        EXPECT_TRUE(timing.next(segment, first + kind.first, false));

        // Each delivery holds the frames of the time since the one before: no gap.
        const Clock::time_point second = first + milliseconds(300);
        timing.observe(DeliveryMark{160 + 4800, 0, second, kind.on_server_clock});
        EXPECT_FALSE(
            timing.next(segment, second + DeliveryTiming::kFirstSettle - milliseconds(1), false));
        EXPECT_TRUE(timing.next(segment, second + DeliveryTiming::kFirstSettle, false));

        // After the warm-up a delivery waits for the full look-ahead.
        const Clock::time_point late = first + DeliveryTiming::kWarmUp;
        timing.observe(DeliveryMark{160 + 8000, 0, late, kind.on_server_clock});
        EXPECT_FALSE(timing.next(segment, late + kind.full - milliseconds(1), false));
        EXPECT_TRUE(timing.next(segment, late + kind.full, false));
    }
}

// A server's first answers can come late for a quarter second (measured on PipeWire under load:
// up to 10 ms), and the first delivery places the track: the on-time deliveries after that run
// must set where its first frame lies, not the late ones.
TEST(DeliveryTiming, ALateFirstRunDoesNotPlaceTheTrackLate) {
    using std::chrono::duration;
    constexpr double kRate = 48000.0;
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    DeliveryTiming timing(kRate, 1, nullptr);
    timing.warm_up_until(start + DeliveryTiming::kWarmUp);
    std::uint64_t end = 0;
    for (int k = 1; k <= 40; ++k) {  // 40 ms deliveries; the first six 6-10 ms late
        end += 1920;
        const double late = k <= 6 ? 0.010 - 0.0007 * k : 0.0002;
        timing.observe(DeliveryMark{
            end, 0,
            start + std::chrono::duration_cast<Clock::duration>(duration<double>(0.040 * k + late)),
            true});
    }
    RingSegment segment;
    ASSERT_TRUE(timing.next(segment, start + std::chrono::seconds(2), false));
    // The first frame was captured at the start.
    EXPECT_NEAR(duration<double>(segment.first_at - start).count(), 0.0002, 0.0001);
}

// A gap of the warm-up is not judged on the short look-ahead (a server's uneven first deliveries
// look like one) but still filled, once a delivery is judged on the full look-ahead.
TEST(DeliveryTiming, AGapOfTheWarmUpIsFilledOnceTheFullLookAheadConfirmsIt) {
    using std::chrono::milliseconds;
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    DeliveryTiming timing(16000.0, 1, nullptr);
    timing.warm_up_until(start + DeliveryTiming::kWarmUp);
    std::uint64_t end = 0;
    std::uint64_t missing = 0;
    RingSegment segment;
    for (int k = 1; k <= 150; ++k) {  // 10 ms deliveries; the device loses 10..14's 50 ms
        const auto at = start + milliseconds(10 * k);
        if (k < 10 || k > 14) end += 160;
        timing.observe(DeliveryMark{end, 0, at});
        while (timing.next(segment, at, false)) missing += segment.missing;
        if (at < start + DeliveryTiming::kWarmUp) {
            EXPECT_EQ(missing, 0U) << k;
        }
    }
    while (timing.next(segment, start + std::chrono::seconds(2), true)) {
        missing += segment.missing;
    }
    EXPECT_NEAR(static_cast<double>(missing), 800.0, 16.0);
}

// Deliveries a sound server's clock placed are late by a fraction of a millisecond, with runs of a
// few answers up to a cycle late on a busy machine (measured on PipeWire: 10 ms, less by about
// 2 ms each 40 ms delivery after, for up to 0.3 s). A stream that loses half a graph cycle (512
// frames at 48 kHz, 10.7 ms) then has a gap of that length, which the arrivals' 20 ms threshold
// would take for lateness.
TEST(DeliveryTiming, ServerClockedDeliveriesShowAHalfCycleLostAndNoGapInALateRun) {
    using std::chrono::duration;
    constexpr double kRate = 48000.0;
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    DeliveryTiming timing(kRate, 1, nullptr);
    timing.warm_up_until(start + DeliveryTiming::kWarmUp);
    std::vector<std::uint64_t> missing;
    RingSegment segment;
    double captured = 0.0;
    std::uint64_t end = 0;
    for (int k = 1; k <= 310; ++k) {  // 40 ms deliveries, 12.4 s
        if (k == 100 || k == 105) captured += 512 / kRate;
        captured += 0.040;
        end += 1920;
        // A late run every second, starting 10 ms late; the first loss comes with one.
        const int into_run = k % 25;
        const double late = 0.0003 + (into_run < 7 ? 0.010 - 0.0014 * into_run : 0.0);
        const auto at =
            start + std::chrono::duration_cast<Clock::duration>(duration<double>(captured + late));
        timing.observe(DeliveryMark{end, 0, at, true});
        while (timing.next(segment, at, false)) {
            if (segment.missing > 0) missing.push_back(segment.missing);
        }
    }
    while (timing.next(segment, start + std::chrono::seconds(20), true)) {
        if (segment.missing > 0) missing.push_back(segment.missing);
    }
    // The loss in a late run is judged on the run's least-late delivery: the next gap is the
    // shorter for it.
    ASSERT_EQ(missing.size(), 2U);
    EXPECT_NEAR(static_cast<double>(missing[0] + missing[1]), 1024.0, 24.0);
    EXPECT_GT(missing[1], 256U);
}

// 20 ms deliveries of a 48 kHz device into one DeliveryTiming, from the recording's start, each
// 0.3 ms after its last frame plus `late`; what the timing judges is added up.
struct TwentyMsDeliveries {
    static constexpr double kRate = 48000.0;
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    DeliveryTiming timing;
    RingSegment segment;
    double captured = 0.0;  // seconds of audio delivered or lost
    std::uint64_t end = 0;
    std::uint64_t missing = 0;
    std::vector<GapCause> causes;  // of each gap, in order
    Clock::time_point at = start;

    explicit TwentyMsDeliveries(GapCauseNote* note = nullptr) : timing(kRate, 1, note) {
        timing.warm_up_until(start + DeliveryTiming::kWarmUp);
    }

    // The next delivery, after `lost` seconds of audio the device never delivered.
    void deliver(bool on_server_clock, double late, double lost = 0.0) {
        captured += lost + 0.020;
        end += 960;
        at = start + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(captured + 0.0003 + late));
        timing.observe(DeliveryMark{end, 0, at, on_server_clock});
    }

    // The next segment settled by now (by `final`, any), its missing frames added up.
    bool next(bool final = false) {
        if (!timing.next(segment, at, final)) return false;
        missing += segment.missing;
        if (segment.missing > 0) causes.push_back(segment.cause);
        return true;
    }
};

// On a starved machine deliveries can be late for longer than the look-ahead (measured on
// PipeWire with the CPUs oversubscribed twice: answers 8-9 ms late for over half a second), which
// looks like a gap until on-time deliveries come back. Frames really lost never come back: the
// rise must hold for kGapConfirm, so a long late run is no gap and leaves the placement where it
// was, while a loss inside such a run is still found.
TEST(DeliveryTiming, ALateRunLongerThanTheLookAheadIsNoGapButALossInItIs) {
    struct RunCase {
        const char* name;
        bool on_server_clock;
        double late;  // how late every delivery of the run is, seconds
        double lost;  // audio lost at the run's start, seconds
    };
    for (const RunCase& c :
         {RunCase{"server clock, late run", true, 0.009, 0.0},
          RunCase{"arrivals, late run", false, 0.030, 0.0},
          RunCase{"server clock, half a cycle lost in it", true, 0.009, 512 / 48000.0}}) {
        SCOPED_TRACE(c.name);
        TwentyMsDeliveries stream;
        double last_first_at_error = 0.0;
        for (int k = 1; k <= 400; ++k) {  // 8 s; late from 3 s to 4.2 s
            stream.deliver(c.on_server_clock, k >= 150 && k < 210 ? c.late : 0.0,
                           k == 150 ? c.lost : 0.0);
            while (stream.next()) {
                // Where the segment's first frame was captured, by the frame count.
                const double first_frame = static_cast<double>(stream.segment.begin);
                const double truth = first_frame / TwentyMsDeliveries::kRate +
                                     (first_frame >= 149 * 960 ? c.lost : 0.0);
                last_first_at_error =
                    std::chrono::duration<double>(stream.segment.first_at - stream.start).count() -
                    0.0003 - truth;
            }
        }
        EXPECT_NEAR(static_cast<double>(stream.missing), c.lost * TwentyMsDeliveries::kRate, 24.0);
        // The last deliveries judged sit where their frames were captured.
        EXPECT_NEAR(last_first_at_error, 0.0, 0.0005);
    }
}

// A gap is judged seconds after it happened, by when the cause of a later one may have been
// noted (a stream reopened): the note goes to the gap whose next delivery came after it, not to
// an earlier loss judged meanwhile.
TEST(DeliveryTiming, ANoteGoesToTheGapAfterItNotToALossBeforeIt) {
    GapCauseNote note;
    TwentyMsDeliveries stream(&note);
    for (int k = 1; k <= 400; ++k) {  // 8 s; 50 ms lost at 3 s, 100 ms at 4.4 s
        if (k == 200) note.note(GapCause::device_gone, stream.at);  // the stream reopened
        stream.deliver(true, 0.0, k == 150 ? 0.050 : k == 220 ? 0.100 : 0.0);
        while (stream.next()) {
        }
    }
    while (stream.next(true)) {
    }
    EXPECT_EQ(stream.causes, (std::vector<GapCause>{GapCause::stalled, GapCause::device_gone}));
}

// At the end of a recording the last deliveries are judged on what came of their look-ahead,
// the very last on itself: one late answer or fragment there is no gap, while a real outage
// there still is one.
TEST(DeliveryTiming, TheLastDeliveriesJudgedAtTheEndShowOnlyARealOutage) {
    struct EndCase {
        const char* name;
        bool on_server_clock;
        double last_late;  // how late the last delivery arrives, seconds
        double outage;     // audio the device lost before the last two deliveries, seconds
    };
    for (const EndCase& c :
         {EndCase{"a late answer", true, 0.010, 0.0}, EndCase{"a late fragment", false, 0.060, 0.0},
          EndCase{"an outage, server clock", true, 0.0, 0.150},
          EndCase{"an outage, arrivals", false, 0.0, 0.250}}) {
        SCOPED_TRACE(c.name);
        TwentyMsDeliveries stream;
        constexpr int kDeliveries = 100;
        for (int k = 1; k <= kDeliveries; ++k) {
            stream.deliver(c.on_server_clock, k == kDeliveries ? c.last_late : 0.0,
                           k == kDeliveries - 1 ? c.outage : 0.0);
            while (stream.next()) {
            }
        }
        while (stream.next(true)) {
        }
        EXPECT_NEAR(static_cast<double>(stream.missing), c.outage * TwentyMsDeliveries::kRate,
                    48.0);
    }
}

}  // namespace
}  // namespace capture
