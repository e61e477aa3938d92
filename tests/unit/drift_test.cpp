#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "capture/drift_corrector.hpp"
#include "capture/drift_estimator.hpp"
#include "capture/track_timeline.hpp"

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(3);
constexpr double kNominal = 16000.0;
constexpr Clock::duration kLatency = milliseconds(5);

// A microphone whose clock runs at `ppm` from nominal, hearing a tone. It delivers blocks of
// varying size; each arrives after its last frame by a fixed latency plus scheduling jitter that
// is mostly below a millisecond, sometimes a few, and now and then a stall of tens of
// milliseconds after which the held blocks arrive back to back.
class FakeMic {
  public:
    struct Delivery {
        std::uint64_t first;
        std::size_t size;
        Clock::time_point arrival;
    };

    FakeMic(double ppm, Clock::time_point first_frame_at, unsigned seed, double tone_hz = 440.0)
        : rate_(kNominal * (1.0 + ppm * 1e-6)), t0_(first_frame_at), tone_(tone_hz), gen_(seed) {}

    Delivery next() {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(80, 480)(gen_);
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(gen_);
        const double jitter_ms = u < 0.80   ? 1.0 * (u / 0.80)
                                 : u < 0.98 ? 1.0 + 4.0 * ((u - 0.80) / 0.18)
                                            : 20.0 + 1000.0 * (u - 0.98);
        auto arrival =
            captured(frames_ + size - 1) + kLatency +
            std::chrono::duration_cast<Clock::duration>(duration<double, std::milli>(jitter_ms));
        arrival = std::max(arrival, last_arrival_);
        last_arrival_ = arrival;
        const Delivery d{frames_, size, arrival};
        frames_ += size;
        return d;
    }

    Clock::time_point captured(std::uint64_t frame) const {
        return t0_ + std::chrono::duration_cast<Clock::duration>(
                         duration<double>(static_cast<double>(frame) / rate_));
    }

    // The tone's next frames, in order: a rotating phasor, renormalised every block, is far
    // cheaper than a sine per sample over an hour and drifts by nothing measurable.
    void fill(std::size_t size, std::vector<float>& out) {
        const double step = 2.0 * std::numbers::pi * tone_ / rate_;
        const double c = std::cos(step);
        const double s = std::sin(step);
        out.clear();
        for (std::size_t k = 0; k < size; ++k) {
            out.push_back(static_cast<float>(0.5 * im_));
            const double re = re_ * c - im_ * s;
            im_ = re_ * s + im_ * c;
            re_ = re;
        }
        const double norm = std::hypot(re_, im_);
        re_ /= norm;
        im_ /= norm;
    }

  private:
    double rate_;
    Clock::time_point t0_;
    double tone_;
    double re_ = 1.0;
    double im_ = 0.0;
    std::mt19937_64 gen_;
    std::uint64_t frames_ = 0;
    Clock::time_point last_arrival_{};
};

float largest_step(const std::vector<float>& x) {
    float step = 0.0f;
    for (std::size_t i = 1; i < x.size(); ++i) step = std::max(step, std::fabs(x[i] - x[i - 1]));
    return step;
}

std::vector<float> tone(std::size_t n, double hz, double phase = 0.3) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] =
            static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * hz * i / kNominal + phase));
    }
    return x;
}

TEST(DriftEstimator, FindsTheTrueRateAndDeliveryLineThroughJitter) {
    for (const double ppm : {-500.0, -300.0, 0.0, 120.0, 300.0, 500.0}) {
        FakeMic mic(ppm, kStart, static_cast<unsigned>(ppm + 1000));
        DriftEstimator estimator(kNominal);
        FakeMic::Delivery d{};
        while ((d = mic.next()).arrival < kStart + seconds(60)) {
            estimator.observe(d.arrival, d.first + d.size);
            if (d.arrival < kStart + seconds(4)) {
                EXPECT_FALSE(estimator.ready());
            }
        }
        ASSERT_TRUE(estimator.ready()) << ppm;
        EXPECT_NEAR(estimator.ppm(), ppm, 3.0) << ppm;
        EXPECT_NEAR(estimator.rate(), kNominal * (1.0 + ppm * 1e-6), 0.05) << ppm;
        // The line sits on the least-delayed deliveries: latency plus well under a millisecond.
        const std::uint64_t frames = d.first + d.size;
        const double off = duration<double, std::milli>(estimator.time_of(frames) -
                                                        mic.captured(frames - 1) - kLatency)
                               .count();
        EXPECT_GE(off, -0.1) << ppm;
        EXPECT_LE(off, 0.3) << ppm;

        estimator.reset();
        EXPECT_FALSE(estimator.ready());
        EXPECT_EQ(estimator.rate(), kNominal);
    }
}

TEST(DriftCorrector, SplicesWhereNoLargerStepAppears) {
    for (const double hz : {50.0, 440.0, 1000.0, 3000.0}) {
        for (const std::size_t n : {80u, 320u}) {
            for (const double lead : {10.0, -10.0}) {
                DriftCorrector corrector(16000);
                std::vector<float> pass = tone(n, hz);
                pass.reserve(n + 1);
                const auto before = pass;
                const int change = corrector.apply(pass, 0, lead);
                const auto where =
                    std::to_string(hz) + " Hz, " + std::to_string(n) + ", " + std::to_string(lead);
                ASSERT_EQ(change, lead > 0 ? -1 : 1) << where;
                ASSERT_EQ(pass.size(), n + change) << where;
                EXPECT_EQ(pass.front(), before.front()) << where;
                EXPECT_EQ(pass.back(), before.back()) << where;
                EXPECT_LE(largest_step(pass), largest_step(before)) << where;
            }
        }
    }
}

TEST(DriftCorrector, AnInsertedSampleIsTheMeanOfItsNeighbours) {
    DriftCorrector corrector(16000);
    std::vector<float> pass{9.0f, 0.0f, 1.0f, 3.0f, 6.0f};  // the first block, not searched
    pass.reserve(16);
    const std::vector<float> block{0.0f, 1.0f, 3.0f, 3.5f, 6.0f};
    pass.insert(pass.end(), block.begin(), block.end());
    EXPECT_EQ(corrector.apply(pass, 5, -10.0), 1);
    EXPECT_EQ(pass, (std::vector<float>{9.0f, 0.0f, 1.0f, 3.0f, 6.0f, 0.0f, 1.0f, 3.0f, 3.25f, 3.5f,
                                        6.0f}));
}

TEST(DriftCorrector, StaysWithinItsBoundAndItsBand) {
    struct Case {
        double lead;
        std::uint64_t corrections;
    };
    // 100 blocks of 320 samples; at least 1000 samples between corrections makes it one in
    // every fourth block.
    for (const Case c : {Case{0.0, 0}, Case{7.9, 0}, Case{-7.9, 0}, Case{8.0, 25}, Case{-8.0, 25},
                         Case{-500.0, 25}, Case{500.0, 25}}) {
        DriftCorrector corrector(16000, 1000.0);
        std::vector<float> pass;
        pass.reserve(400);
        for (int block = 0; block < 100; ++block) {
            pass = tone(320, 440.0, block * 0.1);
            pass.reserve(400);
            (void)corrector.apply(pass, 0, c.lead);
        }
        EXPECT_EQ(corrector.added() + corrector.removed(), c.corrections) << c.lead;
    }
}

TEST(DriftCorrector, WaitsForAQuietPlaceUnlessTheTrackIsAboutToLeaveItsBound) {
    // A steep ramp has no place where a removal keeps its steps.
    std::vector<float> ramp(64);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.01f * static_cast<float>(i);
    {
        DriftCorrector corrector(16000);
        auto pass = ramp;
        EXPECT_EQ(corrector.apply(pass, 0, 10.0), 0);
        EXPECT_EQ(pass, ramp);
        EXPECT_EQ(corrector.apply(pass, 0, 24.0), -1);
    }
    {
        // An insertion that would grow the pass beyond its capacity waits too.
        DriftCorrector corrector(16000);
        std::vector<float> pass(ramp);
        while (pass.size() < pass.capacity()) pass.push_back(pass.back() + 0.01f);
        const auto full = pass;
        EXPECT_EQ(corrector.apply(pass, 0, -10.0), 0);
        EXPECT_EQ(pass, full);
    }
}

// An hour of a microphone 300 ppm off the monotonic clock, either way, in simulated time: the
// track stays within 2 ms of the timeline, the estimate finds the drift, and no correction makes
// a step larger than the tone's own.
TEST(Drift, AnHourOfAMicrophone300PpmOffStaysOnTheTimeline) {
    for (const double ppm : {300.0, -300.0}) {
        FakeMic mic(ppm, kStart + milliseconds(23), ppm > 0 ? 11u : 12u);
        TrackTimeline timeline(TrackKind::mic, kStart, 16000);
        DriftEstimator estimator(kNominal);
        DriftCorrector corrector(16000);
        std::vector<float> pass;
        pass.reserve(1024);
        std::vector<float> block;
        block.reserve(1024);

        float input_step = 0.0f;
        float output_step = 0.0f;
        float last_in = 0.0f;
        float last_out = 0.0f;
        double worst_ms = 0.0;
        double final_ms = 0.0;
        bool first = true;
        for (;;) {
            const FakeMic::Delivery d = mic.next();
            if (d.arrival > kStart + std::chrono::hours(1)) break;
            const std::uint64_t frames = d.first + d.size;
            estimator.observe(d.arrival, frames);
            pass.clear();
            if (first) {
                const auto first_sample_at = d.arrival - kLatency -
                                             std::chrono::duration_cast<Clock::duration>(
                                                 duration<double>(d.size / kNominal));
                const Placement p = timeline.place(first_sample_at, GapCause::device_gone);
                ASSERT_EQ(p.skip, 0u);
                pass.assign(p.silence, 0.0f);
            }
            const std::size_t from = pass.size();
            mic.fill(d.size, block);
            for (std::size_t k = 0; k < d.size; ++k) {
                const float x = block[k];
                if (!first || k > 0) input_step = std::max(input_step, std::fabs(x - last_in));
                last_in = x;
                pass.push_back(x);
            }
            timeline.advance(d.size);
            if (estimator.ready()) {
                const double lead = timeline.lead(estimator.time_of(frames) - kLatency);
                timeline.adjust(corrector.apply(pass, from, lead));
            }

            for (std::size_t k = from; k < pass.size(); ++k) {
                if (!first || k > from)
                    output_step = std::max(output_step, std::fabs(pass[k] - last_out));
                last_out = pass[k];
            }
            first = false;

            // Where the last sample belongs on the timeline against when it was captured.
            const auto placed =
                kStart + std::chrono::duration_cast<Clock::duration>(duration<double>(
                             static_cast<double>(timeline.written() - 1) / 16000.0));
            final_ms = duration<double, std::milli>(mic.captured(frames - 1) - placed).count();
            if (d.arrival > kStart + seconds(10))
                worst_ms = std::max(worst_ms, std::fabs(final_ms));
        }
        EXPECT_LE(worst_ms, 2.0) << ppm;
        EXPECT_LE(std::fabs(final_ms), 2.0) << ppm;
        EXPECT_NEAR(estimator.ppm(), ppm, 3.0);
        // 300 ppm of an hour at 16 kHz is 17280 samples, all in one direction.
        const auto expected = static_cast<std::uint64_t>(300e-6 * 3600 * 16000);
        const std::uint64_t made = ppm > 0 ? corrector.removed() : corrector.added();
        const std::uint64_t opposite = ppm > 0 ? corrector.added() : corrector.removed();
        EXPECT_NEAR(static_cast<double>(made), static_cast<double>(expected), expected * 0.01)
            << ppm;
        EXPECT_LE(opposite, 10u) << ppm;
        EXPECT_LE(output_step, input_step) << ppm;
        EXPECT_GT(input_step, 0.0f);
    }
}

}  // namespace
}  // namespace capture
