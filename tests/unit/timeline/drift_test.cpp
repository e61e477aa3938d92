#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "capture/timeline/drift_estimator.hpp"
#include "capture/timeline/track_timeline.hpp"

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::microseconds;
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

// A starved machine can leave no delivery of a whole second on time: that second's least-delayed
// delivery lies above the line, and taken as it is it tilts the line by hundreds of ppm while
// there are few buckets. It is left out of the fit.
TEST(DriftEstimator, ASecondWithoutAnOnTimeDeliveryDoesNotTiltTheLine) {
    constexpr double kPpm = 300.0;
    const double rate = kNominal * (1.0 + kPpm * 1e-6);
    for (const double late_ms : {1.0, 3.0}) {
        SCOPED_TRACE(late_ms);
        DriftEstimator estimator(kNominal);
        std::uint64_t frames = 0;
        Clock::time_point last{};
        for (int k = 1; k <= 700; ++k) {  // 10 ms deliveries, 7 s; late from 3.5 s to 5.5 s
            frames += 160;
            const double t = static_cast<double>(frames) / rate;
            const double late = 0.0001 + (t >= 3.5 && t < 5.5 ? late_ms * 1e-3 : 0.0);
            last = kStart + std::chrono::duration_cast<Clock::duration>(duration<double>(t + late));
            estimator.observe(last, frames);
        }
        ASSERT_TRUE(estimator.ready());
        EXPECT_NEAR(estimator.ppm(), kPpm, 5.0);
        const double off =
            duration<double, std::milli>(estimator.time_of(frames) - last).count() + 0.1;
        EXPECT_NEAR(off, 0.0, 0.1);
    }
}

// After a reset (the stream reopened) the rate found before carries the line through the new
// stream's least-delayed delivery at once, until the new stream has its own estimate, and the
// nominal rate when none was found yet; a fresh estimator's line is the nominal rate through its
// least-delayed delivery from the first one on, so the first stream is steered as a reopened one
// is (left alone for its first seconds, it kept its first placement and its drift while a stream
// reopened beside it was already held to its own deliveries: 0.5-2 ms between the tracks).
TEST(DriftEstimator, AResetStreamIsCarriedByTheRateFoundBefore) {
    FakeMic mic(300.0, kStart, 5);
    DriftEstimator estimator(kNominal);
    FakeMic::Delivery d{};
    while ((d = mic.next()).arrival < kStart + seconds(40))
        estimator.observe(d.arrival, d.first + d.size);
    estimator.reset();
    EXPECT_FALSE(estimator.usable());
    // The same device, reopened: its frame count starts again a second later.
    FakeMic reopened(300.0, d.arrival + seconds(1), 6);
    FakeMic::Delivery r{};
    while ((r = reopened.next()).arrival < d.arrival + seconds(3))
        estimator.observe(r.arrival, r.first + r.size);
    ASSERT_TRUE(estimator.usable());
    EXPECT_FALSE(estimator.ready());
    const std::uint64_t frames = r.first + r.size;
    // Two seconds on, the line is where the device's frame is, latency and delay aside.
    const auto later = frames + 32000;
    const double off = duration<double, std::milli>(estimator.time_of(later) -
                                                    reopened.captured(later - 1) - kLatency)
                           .count();
    EXPECT_GE(off, -0.3);
    EXPECT_LE(off, 1.0);

    DriftEstimator fresh(kNominal);
    fresh.observe(kStart + microseconds(3000), 100);
    // 100 frames (6.25 ms) later by the count, 5.55 ms by the clock: the less delayed one.
    fresh.observe(kStart + microseconds(8550), 200);
    ASSERT_TRUE(fresh.usable());
    EXPECT_FALSE(fresh.ready());
    const auto ms_of = [&](std::uint64_t frames) {
        return duration<double, std::milli>(fresh.time_of(frames) - kStart).count();
    };
    EXPECT_NEAR(ms_of(200), 8.55, 1e-6);
    EXPECT_NEAR(ms_of(100), 2.3, 1e-6);

    // A gap before the first estimate: the nominal rate carries the line instead, so the track is
    // steered from the new stream's first delivery on rather than seconds later.
    DriftEstimator early(kNominal);
    FakeMic first(300.0, kStart, 7);
    FakeMic::Delivery e{};
    while ((e = first.next()).arrival < kStart + seconds(2))
        early.observe(e.arrival, e.first + e.size);
    ASSERT_FALSE(early.ready());
    early.reset();
    FakeMic after(300.0, e.arrival + milliseconds(500), 8);
    FakeMic::Delivery a{};
    while ((a = after.next()).arrival < e.arrival + seconds(1))
        early.observe(a.arrival, a.first + a.size);
    ASSERT_TRUE(early.usable());
    const auto soon = a.first + a.size + 16000;
    const double early_off =
        duration<double, std::milli>(early.time_of(soon) - after.captured(soon - 1) - kLatency)
            .count();
    EXPECT_GE(early_off, -0.3);
    EXPECT_LE(early_off, 1.0);
}

}  // namespace
}  // namespace capture
