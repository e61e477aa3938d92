#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "capture/engine/mixer_loop.hpp"

namespace capture::mixer {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::duration_cast;

constexpr std::uint32_t kOut = 16000;
constexpr double kToneHz = 50.0;  // one period is 20 ms: the phase tells an offset of ±10 ms
constexpr double kAmplitude = 0.5;
const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(7);

Clock::time_point at_seconds(double s) {
    return kStart + duration_cast<Clock::duration>(duration<double>(s));
}

// A device whose clock runs `ppm` off the monotonic clock, hearing a tone that is a function of
// the monotonic time, so that where a sample lands in a file says how far the track is from its
// timeline. It hands over 10 ms of its own frames at a time; each delivery arrives after its last
// frame by scheduling jitter, mostly under a millisecond, now and then up to 6 ms or 15 ms.
class DriftingDevice {
  public:
    DriftingDevice(double ppm, std::uint32_t channels, double first_at)
        : rate_(48000.0 * (1.0 + ppm * 1e-6)), channels_(channels), first_at_(first_at) {
        const double phase = 2.0 * std::numbers::pi * kToneHz * first_at_;
        re_ = std::cos(phase);
        im_ = std::sin(phase);
        const double step = 2.0 * std::numbers::pi * kToneHz / rate_;
        step_re_ = std::cos(step);
        step_im_ = std::sin(step);
        values_.reserve(kBlock * channels_);
    }

    // Delivers every block that has arrived by `now` (seconds after the start).
    void run_until(SampleProducer& producer, double now) {
        for (;;) {
            const double arrival = std::max(last_arrival_, captured(next_ + kBlock) + jitter());
            if (arrival > now) return;
            values_.clear();
            for (std::uint64_t k = 0; k < kBlock; ++k) {
                values_.insert(values_.end(), channels_, static_cast<float>(kAmplitude * im_));
                const double re = re_ * step_re_ - im_ * step_im_;
                im_ = re_ * step_im_ + im_ * step_re_;
                re_ = re;
            }
            const double norm = std::hypot(re_, im_);
            re_ /= norm;
            im_ /= norm;
            EXPECT_EQ(producer.push(values_), values_.size());
            producer.mark(0, at_seconds(arrival));
            next_ += kBlock;
            last_arrival_ = arrival;
            ++deliveries_;
        }
    }

  private:
    static constexpr std::uint64_t kBlock = 480;

    double captured(std::uint64_t frame) const {
        return first_at_ + static_cast<double>(frame) / rate_;
    }

    // The same for a delivery until it is handed over, so that it is drawn once.
    double jitter() {
        if (drawn_for_ != deliveries_) {
            drawn_for_ = deliveries_;
            state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = static_cast<double>(state_ >> 11) * 0x1.0p-53;
            jitter_ = u < 0.9 ? 0.001 * u / 0.9 : u < 0.995 ? 0.006 * u : 0.015;
        }
        return jitter_;
    }

    double rate_;
    std::uint32_t channels_;
    double first_at_;
    double re_ = 1.0;
    double im_ = 0.0;
    double step_re_ = 1.0;
    double step_im_ = 0.0;
    std::uint64_t next_ = 0;
    std::uint64_t deliveries_ = 0;
    std::uint64_t drawn_for_ = ~0ULL;
    std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
    double jitter_ = 0.0;
    double last_arrival_ = 0.0;
    std::vector<float> values_;
};

// Follows one track's output as it is written, without keeping it: from the first second to
// `step_until` (the end of a file is cut), the largest step between neighbouring samples and how
// far the tone is from a sine in any window of two of its periods (a phase step, such as a sample
// dropped or repeated, leaves a trace there that a slow change of frequency does not); and, over
// half a second from each of `starts`, how far the tone in the file is from where the timeline
// puts it (positive: the file holds later audio than due).
class TrackProbe {
  public:
    TrackProbe(std::vector<std::uint64_t> starts, std::uint64_t step_until)
        : starts_(std::move(starts)), step_until_(step_until) {}

    void take(std::span<const float> samples) {
        for (float y : samples) {
            if (n_ > kOut && n_ < step_until_) {
                largest_step_ = std::max(largest_step_, std::fabs(y - last_));
                fit(y);
            }
            last_ = y;
            if (next_ < starts_.size() && n_ >= starts_[next_]) {
                const double w = 2.0 * std::numbers::pi * kToneHz * static_cast<double>(n_) / kOut;
                i_ += y * std::cos(w);
                q_ += y * std::sin(w);
                if (n_ == starts_[next_] + kWindow - 1) {
                    offsets_ms_.push_back(std::atan2(i_, q_) / (2.0 * std::numbers::pi * kToneHz) *
                                          1000.0);
                    ++next_;
                    i_ = q_ = 0.0;
                }
            }
            ++n_;
        }
    }

    std::uint64_t samples() const { return n_; }
    // The largest step of the tone's phase between windows of two periods, in samples (a sample
    // dropped or repeated is one).
    double worst_phase_step() const { return worst_step_; }
    std::uint64_t worst_at() const { return worst_at_; }
    float largest_step() const { return largest_step_; }
    const std::vector<double>& offsets_ms() const { return offsets_ms_; }

  private:
    static constexpr std::uint64_t kWindow = kOut / 2;
    // Two periods of the tone: the sine and cosine are orthogonal over it.
    static constexpr std::uint64_t kFitWindow = 2 * static_cast<std::uint64_t>(kOut / kToneHz);

    // The tone's phase over each window, and how far it bends from a straight line of phase
    // against time (a frequency that changes slowly keeps it straight).
    void fit(float y) {
        const double w = 2.0 * std::numbers::pi * kToneHz * static_cast<double>(n_) / kOut;
        fit_s_ += y * std::sin(w);
        fit_c_ += y * std::cos(w);
        if (++fit_n_ < kFitWindow) return;
        const double phase = std::atan2(fit_c_, fit_s_);
        fit_s_ = fit_c_ = 0.0;
        fit_n_ = 0;
        const auto wrapped = [](double x) { return std::remainder(x, 2.0 * std::numbers::pi); };
        if (phases_ >= 1) {
            const double advance = wrapped(phase - last_phase_);
            if (phases_ >= 2) {
                const double bend = std::fabs(wrapped(advance - last_advance_));
                // In samples: one sample of the tone is this much phase.
                const double samples = bend / (2.0 * std::numbers::pi * kToneHz / kOut);
                if (samples > worst_step_) worst_at_ = n_;
                worst_step_ = std::max(worst_step_, samples);
            }
            last_advance_ = advance;
        }
        last_phase_ = phase;
        ++phases_;
    }

    std::vector<std::uint64_t> starts_;
    std::uint64_t step_until_;
    std::size_t next_ = 0;
    std::uint64_t n_ = 0;
    float last_ = 0.0f;
    float largest_step_ = 0.0f;
    double fit_s_ = 0.0;
    double fit_c_ = 0.0;
    std::uint64_t fit_n_ = 0;
    double last_phase_ = 0.0;
    double last_advance_ = 0.0;
    std::uint64_t phases_ = 0;
    double worst_step_ = 0.0;
    std::uint64_t worst_at_ = 0;
    double i_ = 0.0;
    double q_ = 0.0;
    std::vector<double> offsets_ms_;
};

// The probe's phase check sees a single sample dropped from the tone, and nothing in a clean one.
TEST(MixerDrift, TheProbeSeesASampleDroppedFromTheTone) {
    for (const bool drop : {false, true}) {
        TrackProbe probe({}, 10 * kOut);
        std::vector<float> tone;
        for (std::uint64_t n = 0; n < 10 * kOut; ++n) {
            if (drop && n == 5 * kOut + 123) continue;
            tone.push_back(
                static_cast<float>(kAmplitude * std::sin(2.0 * std::numbers::pi * kToneHz *
                                                         static_cast<double>(n) / kOut)));
        }
        probe.take(tone);
        if (drop) {
            EXPECT_GT(probe.worst_phase_step(), 0.5);
        } else {
            EXPECT_LT(probe.worst_phase_step(), 0.01);
        }
    }
}

// An hour of a microphone whose clock is 300 ppm off (either way) beside system audio at its
// nominal rate, through the recorder's mixer in simulated time: every minute and at the end both
// files hold the tone where the timeline puts it within 2 ms, the microphone's drift is measured
// and made up by a change of the ratio, no sample-to-sample step is larger than the tone's own,
// and the tone's phase, measured every 40 ms, never steps by a tenth of a sample (a sample
// dropped or repeated steps it by one): it only runs at a slightly changed frequency.
TEST(MixerDrift, AnHourOfAMicrophone300PpmOffStaysOnTheTimelineWithoutClicks) {
    // Under a sanitizer the simulation runs some twenty times slower, close to ctest's limit;
    // races and memory faults show as well in a quarter of an hour.
#ifdef CAPTURE_SANITIZED_TESTS
    constexpr int kSeconds = 900;
#else
    constexpr int kSeconds = 3600;
#endif
    // Ten seconds in, every minute, and the last second.
    std::vector<std::uint64_t> starts{10 * kOut};
    for (std::uint64_t minute = 1; minute < kSeconds / 60; ++minute)
        starts.push_back(minute * 60 * kOut);
    starts.push_back((kSeconds - 1) * std::uint64_t{kOut});
    // The tone's largest step at 16 kHz, and room for the converter's passband ripple.
    const double tone_step = kAmplitude * 2.0 * std::sin(std::numbers::pi * kToneHz / kOut);
    for (const double ppm : {300.0, -300.0}) {
        SCOPED_TRACE(ppm);
        auto [mic_in, mic_out] = make_sample_ring(48000 * 4);
        auto [sys_in, sys_out] = make_sample_ring(48000 * 2 * 4);
        DriftingDevice mic(ppm, 1, -0.003);
        DriftingDevice sys(0.0, 2, -0.007);
        const std::uint64_t step_until = (kSeconds - 1) * std::uint64_t{kOut};
        TrackProbe mic_probe(starts, step_until);
        TrackProbe sys_probe(starts, step_until);

        // The simulated time: the mixer's sleeps pass it too, and the devices deliver as it goes.
        double t = 0.0;
        Clock::time_point now = kStart;
        const auto advance_to = [&](double to) {
            t = to;
            now = at_seconds(t);
            mic.run_until(mic_in, t);
            sys.run_until(sys_in, t);
        };
        MixerSetup setup;
        setup.sck_consumer = std::move(sys_out);
        setup.mic_consumer = std::move(mic_out);
        setup.mic_sample_rate = 48000;
        setup.mic.callback = [&](std::span<const float> s) { mic_probe.take(s); };
        setup.sys.callback = [&](std::span<const float> s) { sys_probe.take(s); };
        setup.clock = {[&now] { return now; },
                       [&](std::chrono::milliseconds d) { advance_to(t + d.count() / 1000.0); }};
        setup.print_summary = false;
        auto loop = MixerLoop::open(std::move(setup));
        ASSERT_TRUE(loop) << loop.error();
        loop->keep_on_timeline(kStart, nullptr, nullptr, true);
        // A pass that wrote something does not sleep: the time moves on by 5 ms then.
        while (t < kSeconds) {
            const double before = t;
            ASSERT_TRUE(loop->run_pass());
            if (t == before) advance_to(std::min<double>(t + 0.005, kSeconds));
        }
        (void)loop->finish();
        // The mixer's last idle sleep may carry the simulated time a little past the end; the
        // files must match the time that passed within 20 ms.
        const double recorded_seconds = t;

        for (const TrackProbe* probe : {&mic_probe, &sys_probe}) {
            EXPECT_NEAR(static_cast<double>(probe->samples()), recorded_seconds * kOut, 320)
                << "samples";
            ASSERT_EQ(probe->offsets_ms().size(), starts.size());
            double worst_ms = 0.0;
            for (std::size_t k = 0; k < starts.size(); ++k) {
                EXPECT_LE(std::fabs(probe->offsets_ms()[k]), 2.0) << starts[k] / kOut << " s";
                worst_ms = std::max(worst_ms, std::fabs(probe->offsets_ms()[k]));
            }
            const std::string name = (probe == &mic_probe ? "mic" : "sys") +
                                     std::string(ppm > 0 ? "_mic_plus300" : "_mic_minus300");
            RecordProperty(name + "_worst_offset_ms", std::to_string(worst_ms));
            RecordProperty(name + "_final_offset_ms", std::to_string(probe->offsets_ms().back()));
            EXPECT_LE(probe->largest_step(), tone_step * 1.02);
            EXPECT_LE(probe->worst_phase_step(), 0.1)
                << (probe == &mic_probe ? "mic" : "sys") << " at " << probe->worst_at();
            RecordProperty(name + "_phase_step", std::to_string(probe->worst_phase_step()));
        }
        const auto mic_drift = loop->drift(TrackKind::mic);
        const auto sys_drift = loop->drift(TrackKind::sys);
        ASSERT_TRUE(mic_drift && sys_drift);
        EXPECT_TRUE(mic_drift->estimated);
        EXPECT_NEAR(mic_drift->ppm, ppm, 3.0);
        EXPECT_NEAR(sys_drift->ppm, 0.0, 3.0);
        // 300 ppm of an hour at 16 kHz is 17280 samples, all one way, at a ratio near 300 ppm.
        const double expected = 300e-6 * kSeconds * kOut;
        EXPECT_NEAR(-mic_drift->net, ppm > 0 ? expected : -expected, expected * 0.01);
        const auto made = static_cast<double>(ppm > 0 ? mic_drift->removed : mic_drift->added);
        EXPECT_NEAR(made, expected, expected * 0.01);
        EXPECT_LE(ppm > 0 ? mic_drift->added : mic_drift->removed, 10u);
        EXPECT_GE(mic_drift->max_ratio_ppm, 300.0);
        EXPECT_LE(mic_drift->max_ratio_ppm, 1000.0);
        EXPECT_LE(std::fabs(sys_drift->net), 10.0);
        EXPECT_LE(sys_drift->max_ratio_ppm, 100.0);
    }
}

}  // namespace
}  // namespace capture::mixer
