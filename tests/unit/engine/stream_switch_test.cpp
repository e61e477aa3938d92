#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "capture/engine/converter_handover.hpp"
#include "capture/engine/mixer_loop.hpp"

namespace capture::mixer {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(5);

Clock::time_point at_seconds(double s) {
    return kStart + duration_cast<Clock::duration>(duration<double>(s));
}

// One device's stream on the microphone's ring: from `from` seconds its frames are captured at
// its own rate (off the monotonic clock by `ppm`), handed over in 10 ms deliveries that arrive
// `latency` after their last frame plus up to 3 ms of jitter. The next stream takes over at its
// own `from`; the last kLoss before it are never captured (the time a switch takes).
constexpr double kLoss = 0.030;
struct StreamSpec {
    double from = 0.0;
    std::uint32_t rate = 48000;
    double latency = 0.002;
    double ppm = 0.0;
};

// A microphone that moves from device to device, each hearing one-sample clicks at the same
// instants over a quiet 200 Hz tone. The first delivery of each stream after the first announces
// its rate, as the microphone source does, and before it the reason is noted as a follower notes
// it.
class SwitchingMic {
  public:
    SwitchingMic(std::vector<StreamSpec> streams, std::vector<double> clicks, double end)
        : streams_(std::move(streams)), clicks_(std::move(clicks)), end_(end) {}

    void run_until(SampleProducer& producer, GapCauseNote& note, double now) {
        while (index_ < streams_.size()) {
            const StreamSpec& s = streams_[index_];
            const double until =
                index_ + 1 < streams_.size() ? streams_[index_ + 1].from - kLoss : end_;
            const double true_rate = s.rate * (1.0 + s.ppm * 1e-6);
            const std::uint64_t block = s.rate / 100;
            const auto captured = [&](std::uint64_t k) { return s.from + k / true_rate; };
            if (captured(next_frame_ + block - 1) >= until) {
                ++index_;
                next_frame_ = 0;
                announced_ = false;
                continue;
            }
            const double arrival =
                captured(next_frame_ + block - 1) + s.latency + 0.001 * ((deliveries_ * 7) % 4);
            if (arrival > now) return;
            std::vector<float> values(block, 0.0f);
            for (std::uint64_t k = 0; k < block; ++k) {
                values[k] = 0.05f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 200.0 *
                                                                captured(next_frame_ + k)));
                for (double click : clicks_) {
                    if (std::fabs(captured(next_frame_ + k) - click) < 0.5 / true_rate) {
                        values[k] = 1.0f;
                    }
                }
            }
            next_frame_ += block;
            ++deliveries_;
            std::uint32_t announce = 0;
            if (index_ > 0 && !announced_) {
                note.note(GapCause::device_changed, at_seconds(s.from));
                announce = s.rate;
                announced_ = true;
            }
            EXPECT_EQ(producer.push(values), values.size());
            producer.mark(0, at_seconds(arrival), false, announce);
        }
    }

  private:
    std::vector<StreamSpec> streams_;
    std::vector<double> clicks_;
    double end_;
    std::size_t index_ = 0;
    std::uint64_t next_frame_ = 0;
    int deliveries_ = 0;
    bool announced_ = false;
};

struct Recorded {
    std::vector<float> mic;
    std::vector<Gap> gaps;
    DriftReport drift;
};

// Records `seconds` of the microphone alone, on the timeline; `prepared`: the rates whose
// converters are made ahead, as the follower makes them.
Recorded record(std::vector<StreamSpec> streams, const std::vector<double>& clicks, double seconds,
                const std::vector<std::uint32_t>& prepared, bool correct = true) {
    auto [mic_in, mic_out] = make_sample_ring(48000 * 4);
    GapCauseNote note;
    const std::uint32_t first_rate = streams.front().rate;
    SwitchingMic mic(std::move(streams), clicks, seconds + 1.0);
    auto handover = std::make_shared<ConverterHandover>(16000, 1);
    for (std::uint32_t rate : prepared) EXPECT_TRUE(handover->prepare(rate));

    Recorded run;
    Clock::time_point now = kStart;
    MixerSetup setup;
    setup.mic_consumer = std::move(mic_out);
    setup.mic_sample_rate = first_rate;
    setup.mic.callback = [&run](std::span<const float> s) {
        run.mic.insert(run.mic.end(), s.begin(), s.end());
    };
    setup.clock = {[&now] { return now; }, [](milliseconds) {}};
    setup.print_summary = false;
    setup.mic_converters = handover;
    auto loop = MixerLoop::open(std::move(setup));
    EXPECT_TRUE(loop) << loop.error();
    if (!loop) return run;
    loop->keep_on_timeline(kStart, &note, nullptr, correct);
    for (double t = 0.0; t <= seconds; t += 0.005) {
        now = at_seconds(t);
        mic.run_until(mic_in, note, t);
        EXPECT_TRUE(loop->run_pass());
    }
    (void)loop->finish();
    const auto gaps = loop->timeline(TrackKind::mic)->gaps();
    run.gaps.assign(gaps.begin(), gaps.end());
    run.drift = *loop->drift(TrackKind::mic);
    return run;
}

// Where the click nearest `expected` (in output samples) came out: the loudest sample nearby.
std::int64_t click_at(const std::vector<float>& track, std::int64_t expected) {
    std::int64_t best = -1;
    float loudest = 0.0f;
    for (std::int64_t i = std::max<std::int64_t>(0, expected - 800);
         i < std::min<std::int64_t>(static_cast<std::int64_t>(track.size()), expected + 800); ++i) {
        if (std::fabs(track[i]) > loudest) {
            loudest = std::fabs(track[i]);
            best = i;
        }
    }
    return best;
}

// A microphone that moves to devices at other rates, with other latencies: each stream is placed
// by its own deliveries (its clicks where a fresh recording would put them, the stream's latency
// showing as it does there), each switch is one gap of its length, listed as a change of device,
// and the gap holds exact zeros away from the converter's ringing at its edges.
TEST(MixerStreamSwitch, EachStreamIsPlacedOnItsOwnTimingAndConvertedAtItsOwnRate) {
    struct Case {
        const char* name;
        std::vector<StreamSpec> streams;
        std::vector<std::uint32_t> prepared;
    };
    // Clicks in every stream, right after each switch (none of a new stream is lost) and later.
    const std::vector<double> clicks{0.5, 1.06, 1.6, 1.9, 2.56, 3.2, 3.6, 4.06, 4.36, 4.9, 5.4};
    const Case cases[] = {
        {"44.1 kHz, 48 kHz, 16 kHz and back, made ahead",
         {{-0.01, 44100, 0.002}, {1.0, 48000, 0.012}, {2.5, 16000, 0.004}, {4.3, 44100, 0.020}},
         {48000, 16000}},
        {"same rate, another latency (the old line would misplace it by 30 ms)",
         {{-0.01, 48000, 0.002}, {1.0, 48000, 0.032}, {2.5, 48000, 0.006}, {4.0, 48000, 0.030}},
         {}},
        {"another rate nothing made ahead for", {{-0.01, 48000, 0.002}, {1.0, 22050, 0.008}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StreamSpec> streams = c.streams;
        const Recorded run = record(streams, clicks, 6.0, c.prepared);
        for (double click : clicks) {
            const StreamSpec* s = &streams.front();
            for (const auto& each : streams) {
                if (each.from <= click) s = &each;
            }
            // The deliveries are placed by their arrival: each stream's own latency shows.
            const auto expected =
                static_cast<std::int64_t>(std::llround((click + s->latency) * 16000));
            EXPECT_NEAR(click_at(run.mic, expected), expected, 32) << click;  // 2 ms
        }
        // A switch to a stream that hears the world earlier than the old one (its latency that
        // much lower) overlaps it: no gap, what it captured before the old stream's end is left
        // out.
        std::size_t listed = 0;
        for (std::size_t i = 1; i < streams.size(); ++i) {
            // The old stream's last frame: its last whole delivery before the switch.
            const double old_end = streams[i].from - kLoss + streams[i - 1].latency;
            const double new_start = streams[i].from + streams[i].latency;
            if (new_start < old_end - 0.010) continue;
            ASSERT_LT(listed, run.gaps.size()) << "switch " << i;
            const Gap& gap = run.gaps[listed++];
            EXPECT_EQ(gap.cause, GapCause::device_changed);
            EXPECT_NEAR(static_cast<double>(gap.start), old_end * 16000, 160);
            EXPECT_NEAR(static_cast<double>(gap.start + gap.length), new_start * 16000, 48);
            // Away from the converter's ringing on either side.
            for (std::uint64_t k = gap.start + 160; k + 160 < gap.start + gap.length; ++k) {
                ASSERT_EQ(run.mic[k], 0.0f) << "sample " << k;
            }
        }
        EXPECT_EQ(listed, run.gaps.size());
    }
}

// The drift estimate starts again with every stream: after a switch from a device 300 ppm fast to
// one that keeps time, the figure is the new device's, never a blend with the step between them.
TEST(MixerStreamSwitch, TheDriftEstimateIsTheStreamsOwnAfterASwitch) {
    const std::vector<StreamSpec> streams{{-0.01, 48000, 0.002, 300.0}, {5.0, 16000, 0.030, 0.0}};
    const Recorded run = record(streams, {}, 14.0, {16000});
    EXPECT_TRUE(run.drift.estimated);
    EXPECT_NEAR(run.drift.ppm, 0.0, 20.0);
}

}  // namespace
}  // namespace capture::mixer
