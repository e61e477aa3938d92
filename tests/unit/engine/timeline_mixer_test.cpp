#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "capture/echo/echo_engine.hpp"
#include "capture/engine/mixer_loop.hpp"
#include "capture/timeline/delivery_timing.hpp"

namespace capture::mixer {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr double kDeviceRate = 48000.0;
const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(5);

Clock::time_point at_seconds(double s) {
    return kStart + duration_cast<Clock::duration>(duration<double>(s));
}

// One simulated device feeding one ring: frame k is captured at `first_at` + k / 48 kHz and
// handed over in 10 ms deliveries, each arriving 2 ms after its last frame plus up to 3 ms of
// jitter. Frames in an outage are never delivered; frames in a held stretch arrive together
// when it ends; frames of a refused stretch are counted as refused by a full ring. The signal is
// silence with a one-sample click at each listed instant.
struct FakeDevice {
    struct Stretch {
        double from = 0.0;  // seconds after the start
        double to = 0.0;
    };

    std::uint32_t channels = 1;
    double first_at = 0.0;  // seconds after the start
    std::optional<Stretch> outage;
    std::optional<Stretch> held;
    std::optional<Stretch> refused;
    std::optional<Stretch> slow;  // every delivery `slow_by` later than usual, nothing lost
    double slow_by = 0.008;
    std::vector<double> clicks;
    float hum = 0.0f;              // a 300 Hz tone of this amplitude under the clicks
    GapCauseNote* note = nullptr;  // told device_gone when the outage ends
    bool lost =
        false;  // the outage lasts: told when it begins, as the track's end (nothing reopens)

    std::uint64_t next_frame = 0;
    std::uint64_t dropped = 0;
    int deliveries = 0;
    std::vector<float> held_values;
    bool noted = false;

    double captured(std::uint64_t frame) const { return first_at + frame / kDeviceRate; }

    bool in(const std::optional<Stretch>& s, double t) const {
        return s && t >= s->from && t < s->to;
    }

    // Delivers every whole 10 ms block captured (and arrived) by `now`.
    void run_until(SampleProducer& producer, double now) {
        constexpr std::uint64_t kBlock = 480;
        for (;;) {
            const double last = captured(next_frame + kBlock - 1);
            const double arrival = last + 0.002 + 0.001 * ((deliveries * 7) % 4) +
                                   (in(slow, captured(next_frame)) ? slow_by : 0.0);
            if (arrival > now) return;
            const double first = captured(next_frame);
            std::vector<float> values;
            for (std::uint64_t k = 0; k < kBlock; ++k) {
                const double t = captured(next_frame + k);
                float v = hum * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 300.0 * t));
                for (double click : clicks) {
                    if (std::fabs(t - click) < 0.5 / kDeviceRate) v = 1.0f;
                }
                values.insert(values.end(), channels, v);
            }
            next_frame += kBlock;
            ++deliveries;
            if (in(outage, first)) {
                if (lost && note && !noted) {
                    note->note_end(GapCause::device_gone);
                    noted = true;
                }
                continue;
            }
            if (outage && first >= outage->to && note && !noted) {
                note->note(GapCause::device_gone);
                noted = true;
            }
            if (in(refused, first)) {
                dropped += values.size();
                producer.mark(dropped, at_seconds(arrival));
                continue;
            }
            if (in(held, first)) {
                held_values.insert(held_values.end(), values.begin(), values.end());
                continue;
            }
            // What was held arrives now, in one delivery, nothing lost.
            held_values.insert(held_values.end(), values.begin(), values.end());
            EXPECT_EQ(producer.push(held_values), held_values.size());
            held_values.clear();
            producer.mark(dropped, at_seconds(arrival));
        }
    }
};

struct Recorded {
    std::vector<float> mic;
    std::vector<float> sys;
    std::vector<Gap> mic_gaps;
    std::vector<Gap> sys_gaps;
    std::uint64_t due = 0;
};

Recorded record(FakeDevice mic, FakeDevice sys, double seconds, bool echo_cancel = false) {
    auto [mic_in, mic_out] = make_sample_ring(48000 * 4);
    auto [sys_in, sys_out] = make_sample_ring(48000 * 2 * 4);
    sys.channels = 2;
    GapCauseNote mic_note;
    GapCauseNote sys_note;
    mic.note = &mic_note;
    sys.note = &sys_note;

    Recorded run;
    Clock::time_point now = kStart;
    MixerSetup setup;
    setup.sck_consumer = std::move(sys_out);
    setup.mic_consumer = std::move(mic_out);
    setup.mic_sample_rate = 48000;
    setup.mic.callback = [&run](std::span<const float> s) {
        run.mic.insert(run.mic.end(), s.begin(), s.end());
    };
    setup.sys.callback = [&run](std::span<const float> s) {
        run.sys.insert(run.sys.end(), s.begin(), s.end());
    };
    setup.clock = {[&now] { return now; }, [](milliseconds) {}};
    setup.print_summary = false;
    setup.echo_cancel = echo_cancel;
    auto loop = MixerLoop::open(std::move(setup));
    EXPECT_TRUE(loop) << loop.error();
    if (!loop) return run;
    loop->keep_on_timeline(kStart, &mic_note, &sys_note);
    for (double t = 0.0; t <= seconds; t += 0.005) {
        now = at_seconds(t);
        mic.run_until(mic_in, t);
        sys.run_until(sys_in, t);
        EXPECT_TRUE(loop->run_pass());
    }
    (void)loop->finish();
    const auto mic_gaps = loop->timeline(TrackKind::mic)->gaps();
    const auto sys_gaps = loop->timeline(TrackKind::sys)->gaps();
    run.mic_gaps.assign(mic_gaps.begin(), mic_gaps.end());
    run.sys_gaps.assign(sys_gaps.begin(), sys_gaps.end());
    run.due = loop->timeline(TrackKind::mic)->due_at(now);
    return run;
}

// Where the click nearest `expected` (in output samples) came out: the loudest sample nearby.
std::int64_t click_at(const std::vector<float>& track, std::int64_t expected) {
    std::int64_t best = -1;
    float loudest = 0.0f;
    for (std::int64_t i = std::max<std::int64_t>(0, expected - 400);
         i < std::min<std::int64_t>(static_cast<std::int64_t>(track.size()), expected + 400); ++i) {
        if (std::fabs(track[i]) > loudest) {
            loudest = std::fabs(track[i]);
            best = i;
        }
    }
    return best;
}

// Both tracks on one timeline: whatever starts late, stops, is held back or refused, each file
// ends with the recording, every click lands where it was captured (within 1 ms) in both
// files, and each gap is listed with its length and cause.
TEST(MixerTimeline, EveryGapIsSilenceOfItsLengthAndTheTracksStayAligned) {
    using Stretch = FakeDevice::Stretch;
    struct Expected {
        GapCause cause;
        double start;   // seconds
        double length;  // seconds
    };
    // What happens to the microphone; system audio starts 4 ms before the start and runs on.
    struct Case {
        const char* name;
        double mic_first_at;
        std::optional<Stretch> outage;
        std::optional<Stretch> held;
        std::optional<Stretch> refused;
        std::optional<Stretch> slow;
        std::vector<Expected> mic_gaps;
        double slow_by = 0.008;
    };
    const std::vector<double> clicks{0.5, 1.5, 2.5};
    const Case cases[] = {
        {"both on time", -0.006, {}, {}, {}, {}, {}},
        {"microphone late", 0.120, {}, {}, {}, {}, {{GapCause::late_start, 0.0, 0.122}}},
        {"microphone gone and back",
         -0.002,
         Stretch{1.0, 1.3},
         {},
         {},
         {},
         {{GapCause::device_gone, 1.0, 0.3}}},
        {"microphone held back, nothing lost", -0.002, {}, Stretch{1.0, 1.2}, {}, {}, {}},
        // A busy machine: for longer than the look-ahead, no delivery is on time.
        {"microphone slow for a while, nothing lost", -0.002, {}, {}, {}, Stretch{0.9, 1.6}, {}},
        // A starved machine: later than a gap's threshold, for longer than the look-ahead.
        {"microphone 30 ms late for a second, nothing lost",
         -0.002,
         {},
         {},
         {},
         Stretch{0.9, 1.9},
         {},
         0.030},
        {"microphone refused by a full ring",
         -0.002,
         {},
         {},
         Stretch{1.0, 1.05},
         {},
         {{GapCause::ring_full, 1.0, 0.05}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice mic;
        mic.first_at = c.mic_first_at;
        mic.outage = c.outage;
        mic.held = c.held;
        mic.refused = c.refused;
        mic.slow = c.slow;
        mic.slow_by = c.slow_by;
        mic.clicks = clicks;
        FakeDevice sys;
        sys.first_at = -0.004;
        sys.clicks = clicks;
        const Recorded run = record(std::move(mic), std::move(sys), 3.0);
        // Each file ends at the end of the recording, less what had not arrived by then (the
        // last delivery and its latency).
        for (const auto* track : {&run.mic, &run.sys}) {
            EXPECT_LE(track->size(), run.due);
            EXPECT_GE(track->size() + 16000 / 50, run.due);
        }
        for (double click : clicks) {
            // Deliveries are placed by their arrival: the devices' fixed 2 ms latency is not
            // known to the mixer and shows, the same in both tracks.
            const auto expected = static_cast<std::int64_t>(std::llround((click + 0.002) * 16000));
            EXPECT_NEAR(click_at(run.mic, expected), expected, 16) << click;
            EXPECT_NEAR(click_at(run.sys, expected), expected, 16) << click;
        }
        EXPECT_TRUE(run.sys_gaps.empty());
        ASSERT_EQ(run.mic_gaps.size(), c.mic_gaps.size());
        for (std::size_t i = 0; i < c.mic_gaps.size(); ++i) {
            EXPECT_EQ(run.mic_gaps[i].cause, c.mic_gaps[i].cause);
            EXPECT_NEAR(static_cast<double>(run.mic_gaps[i].start), c.mic_gaps[i].start * 16000,
                        160);  // within a delivery
            EXPECT_NEAR(static_cast<double>(run.mic_gaps[i].length), c.mic_gaps[i].length * 16000,
                        16);
        }
    }
}

// A device gone for good (nothing follows the default) leaves silence to the end of the
// recording, listed as the device's gap rather than as a stall; a gap before it keeps its cause.
TEST(MixerTimeline, ADeviceGoneForGoodLeavesItsGapToTheEnd) {
    FakeDevice mic;
    mic.first_at = -0.002;
    mic.refused = FakeDevice::Stretch{1.5, 1.55};
    mic.outage = FakeDevice::Stretch{2.0, 100.0};
    mic.lost = true;
    FakeDevice sys;
    sys.first_at = -0.004;
    const Recorded run = record(std::move(mic), std::move(sys), 3.0);
    ASSERT_EQ(run.mic_gaps.size(), 2u);
    EXPECT_EQ(run.mic_gaps[0].cause, GapCause::ring_full);
    const Gap& gap = run.mic_gaps[1];
    EXPECT_EQ(gap.cause, GapCause::device_gone);
    EXPECT_NEAR(static_cast<double>(gap.start), 2.0 * 16000, 160);  // within a delivery
    EXPECT_EQ(gap.start + gap.length, run.mic.size());
    EXPECT_EQ(run.mic.size(), run.due);
}

// With echo cancellation the microphone's file is the canceller's output, which is not silence
// where the microphone had none (the filter's tail, comfort noise, overlapping frames): each
// listed gap is still exact zeros there, and the file as long as without it.
TEST(MixerTimeline, WithEchoCancellationEachMicrophoneGapIsExactZeros) {
    if (!echo::echo_library_available(echo::default_echo_library())) {
        GTEST_SKIP() << "no echo canceller in this build";
    }
    using Stretch = FakeDevice::Stretch;
    struct Case {
        const char* name;
        double mic_first_at;
        std::optional<Stretch> outage;
        std::optional<Stretch> refused;
    };
    const Case cases[] = {
        {"microphone late", 0.300, {}, {}},
        {"microphone gone and back", -0.002, Stretch{1.0, 1.3}, {}},
        {"microphone refused by a full ring", -0.002, {}, Stretch{1.5, 1.6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice mic;
        mic.first_at = c.mic_first_at;
        mic.outage = c.outage;
        mic.refused = c.refused;
        mic.hum = 0.3f;  // the echo and a near end on top: there is always something to cancel
        FakeDevice sys;
        sys.first_at = -0.004;
        sys.hum = 0.5f;
        const Recorded run = record(std::move(mic), std::move(sys), 3.0, true);
        EXPECT_LE(run.mic.size(), run.due);
        EXPECT_GE(run.mic.size() + 16000 / 50, run.due);
        ASSERT_EQ(run.mic_gaps.size(), 1u);
        const Gap& gap = run.mic_gaps[0];
        ASSERT_LE(gap.start + gap.length, run.mic.size());
        std::size_t nonzero = 0;
        for (std::uint64_t i = gap.start; i < gap.start + gap.length; ++i) {
            if (run.mic[i] != 0.0f) ++nonzero;
        }
        EXPECT_EQ(nonzero, 0u) << "of " << gap.length << " samples";
        // Around the gap the canceller's output is sound.
        double energy = 0.0;
        for (std::uint64_t i = gap.start + gap.length; i < gap.start + gap.length + 1600; ++i) {
            energy += static_cast<double>(run.mic[i]) * run.mic[i];
        }
        EXPECT_GT(energy, 0.0);
    }
}

}  // namespace
}  // namespace capture::mixer
