#include "capture/echo/echo_stage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture::echo {
namespace {

// A reference frame below this RMS (about -50 dBFS) leaves no echo worth measuring.
constexpr double kPlayingReference = 3e-3;

std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p *= 2;
    return p;
}

// How many samples late the engine hands its input back (a frame's overlap, band-splitting
// filters; it differs by library and rate): the lag of the peak correlation of a second of noise
// through it with no reference. The engine is reset afterwards.
std::size_t engine_latency(EchoEngine& engine, std::uint32_t rate) {
    const std::size_t frame = engine.frame_size();
    const std::size_t frames = std::max<std::size_t>(rate / frame, 50);
    std::vector<float> in(frames * frame), out(in.size()), silence(frame, 0.0f);
    std::uint32_t state = 12345;
    for (float& x : in) {
        state = state * 1664525u + 1013904223u;
        x = 0.1f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    for (std::size_t f = 0; f < frames; ++f) {
        engine.process(in.data() + f * frame, silence.data(), out.data() + f * frame);
    }
    engine.reset();
    std::size_t best_lag = 0;
    double best = 0.0;
    const std::size_t span = in.size() / 2;
    for (std::size_t lag = 0; lag < 4 * frame && lag + span < in.size(); ++lag) {
        double c = 0.0;
        for (std::size_t n = 0; n < span; ++n) c += static_cast<double>(out[n + lag]) * in[n];
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    return best_lag;
}

}  // namespace

std::expected<EchoStage, std::string> EchoStage::create(std::uint32_t rate, Tuning tuning) {
    const std::uint32_t tail = tuning.shift_reference ? tuning.tail_ms + kMarginMs : tuning.tail_ms;
    auto engine = make_echo_engine(tuning.library, rate, tail, tuning.suppressor);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto finder = DelayFinder::create(rate, kMaxDelayMs);
    if (!finder) return std::unexpected("echo delay finder: " + finder.error());
    const std::size_t latency = engine_latency(**engine, rate);
    EchoStage stage(rate, tuning, std::move(*engine), std::move(*finder));
    stage.latency_ = latency;
    return stage;
}

EchoStage::EchoStage(std::uint32_t rate, Tuning tuning, std::unique_ptr<EchoEngine> engine,
                     DelayFinder finder)
    : rate_(rate),
      tuning_(tuning),
      engine_(std::move(engine)),
      finder_(std::move(finder)),
      frame_(engine_->frame_size()),
      // Four seconds: the wait, a pass, the delay and a stalled track's lead all fit.
      ref_ring_(power_of_two_at_least(std::size_t{rate} * 4), 0.0f),
      mic_ring_(ref_ring_.size(), 0.0f),
      mask_(ref_ring_.size() - 1),
      mic_frame_(frame_, 0.0f),
      ref_frame_(frame_, 0.0f),
      aligned_frame_(frame_, 0.0f),
      out_frame_(frame_, 0.0f) {}

void EchoStage::push_reference(std::span<const float> samples) noexcept {
    for (float x : samples) ref_ring_[ref_end_++ & mask_] = x;
}

float EchoStage::reference_at(std::int64_t position) const noexcept {
    if (position < 0) return 0.0f;
    const auto p = static_cast<std::uint64_t>(position);
    // Not pushed yet (taken as silence), or already overwritten.
    if (p >= ref_end_ || p + ref_ring_.size() < ref_end_) return 0.0f;
    return ref_ring_[p & mask_];
}

void EchoStage::reset_at(std::uint64_t position) noexcept {
    position = std::max(position, done_);
    if (pending_resets_ == resets_.size()) {
        // Changes that close together are one: the latest one decides.
        resets_[pending_resets_ - 1] = std::max(resets_[pending_resets_ - 1], position);
        return;
    }
    resets_[pending_resets_++] = position;
    std::sort(resets_.begin(), resets_.begin() + static_cast<std::ptrdiff_t>(pending_resets_));
}

void EchoStage::restart() noexcept {
    engine_->reset();
    finder_.reset();
    shift_ = 0;
    since_reset_ = 0;
    ++reset_count_;
}

void EchoStage::run_frame(std::size_t real) noexcept {
    for (std::size_t i = 0; i < frame_; ++i) {
        const std::uint64_t p = done_ + i;
        mic_frame_[i] = i < real ? mic_ring_[p & mask_] : 0.0f;
        ref_frame_[i] = reference_at(static_cast<std::int64_t>(p));
    }
    finder_.push(mic_frame_.data(), ref_frame_.data(), frame_);
    if (const auto delay = finder_.delay()) {
        last_delay_ = delay;
        if (tuning_.shift_reference) {
            const std::uint32_t margin = rate_ * kMarginMs / 1000;
            const std::uint32_t want = *delay > margin ? *delay - margin : 0;
            const std::uint32_t moved = want > shift_ ? want - shift_ : shift_ - want;
            // A small move stays inside the filter's margin; a larger one needs the filter
            // learnt again at the new place.
            if (moved > margin / 2) {
                shift_ = want;
                engine_->reset();
            }
        }
    }
    const auto start = static_cast<std::int64_t>(done_) - static_cast<std::int64_t>(shift_);
    double reference = 0.0;
    for (std::size_t i = 0; i < frame_; ++i) {
        aligned_frame_[i] = reference_at(start + static_cast<std::int64_t>(i));
        reference += static_cast<double>(aligned_frame_[i]) * aligned_frame_[i];
    }
    engine_->process(mic_frame_.data(), aligned_frame_.data(), out_frame_.data());

    // Whether the near end talks: a microphone louder than half the loudest reference that can
    // still echo in it (a room takes more than 6 dB off what it plays back) is not echo alone.
    // Such frames, and a few after them, stay out of the ERLE, which is the echo's alone.
    float ref_peak = 0.0f;
    for (float x : aligned_frame_) ref_peak = std::max(ref_peak, std::fabs(x));
    peaks_[peak_next_++ % peaks_.size()] = ref_peak;
    const float echo_bound = 0.5f * *std::max_element(peaks_.begin(), peaks_.end());
    float mic_peak = 0.0f;
    for (std::size_t i = 0; i < real; ++i) mic_peak = std::max(mic_peak, std::fabs(mic_frame_[i]));
    if (mic_peak > echo_bound) {
        near_hold_ = kNearHoldFrames;
    } else if (near_hold_ > 0) {
        --near_hold_;
    }
    const bool settled = since_reset_ >= std::uint64_t{rate_} * kSettleMs / 1000;
    if (settled && last_delay_ && near_hold_ == 0 &&
        std::sqrt(reference / static_cast<double>(frame_)) > kPlayingReference) {
        for (std::size_t i = 0; i < real; ++i) {
            mic_energy_ += static_cast<double>(mic_frame_[i]) * mic_frame_[i];
            out_energy_ += static_cast<double>(out_frame_[i]) * out_frame_[i];
        }
        measured_ += real;
    }
    done_ += real;
    since_reset_ += real;
}

void EchoStage::process(std::vector<float>& pass, bool final) noexcept {
    for (float x : pass) mic_ring_[mic_end_++ & mask_] = x;
    taken_ += pass.size();
    pass.clear();
    if (final && !padded_) {
        // Silence after the end pushes out what the engine still holds.
        for (std::size_t i = 0; i < latency_; ++i) mic_ring_[mic_end_++ & mask_] = 0.0f;
        padded_ = true;
    }
    const std::size_t limit = final ? std::numeric_limits<std::size_t>::max() : pass.capacity();
    const std::uint64_t max_wait = std::uint64_t{rate_} * kMaxWaitMs / 1000;
    while (mic_end_ > done_) {
        const std::uint64_t waiting = mic_end_ - done_;
        const auto real = static_cast<std::size_t>(std::min<std::uint64_t>(frame_, waiting));
        if (real < frame_ && !final) break;
        const bool has_reference = ref_end_ >= done_ + frame_;
        if (!has_reference && !final && waiting <= max_wait) break;
        if (pass.size() + real > limit) break;
        while (pending_resets_ > 0 && resets_[0] <= done_) {
            std::move(resets_.begin() + 1,
                      resets_.begin() + static_cast<std::ptrdiff_t>(pending_resets_),
                      resets_.begin());
            --pending_resets_;
            restart();
        }
        run_frame(real);
        // The engine's first `latency_` samples come before anything was put in: left out, so
        // that the cancelled track stays on the timeline.
        std::size_t from = 0;
        if (skipped_ < latency_) {
            from = std::min(real, latency_ - skipped_);
            skipped_ += from;
        }
        const std::size_t owed =
            static_cast<std::size_t>(std::min<std::uint64_t>(real - from, taken_ - emitted_));
        pass.insert(pass.end(), out_frame_.begin() + static_cast<std::ptrdiff_t>(from),
                    out_frame_.begin() + static_cast<std::ptrdiff_t>(from + owed));
        emitted_ += owed;
    }
}

EchoReport EchoStage::report() const noexcept {
    EchoReport report;
    if (measured_ > 0 && out_energy_ > 0.0) {
        report.erle_db = 10.0 * std::log10(mic_energy_ / out_energy_);
    }
    if (last_delay_) report.delay_ms = 1000.0 * *last_delay_ / rate_;
    report.measured_seconds = static_cast<double>(measured_) / rate_;
    report.resets = reset_count_;
    return report;
}

}  // namespace capture::echo
