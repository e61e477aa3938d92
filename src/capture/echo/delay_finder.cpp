#include "capture/echo/delay_finder.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace capture::echo {
namespace {

// A segment's reference below this RMS (about -54 dBFS) says nothing about the echo path.
constexpr double kQuietReference = 2e-3;
// How far the peak must stand above the correlation's RMS over all looked-at lags.
constexpr double kPeakOverFloor = 8.0;
// Older segments weigh less, so that a changed path wins within a few seconds: by this much a
// half segment later.
constexpr double kForget = 0.85;
// After a reset the segments overlap by three quarters until this many held the reference, so
// that the delay is found, and confirmed, 0.8 s after the reference starts rather than 1 s (the
// canceller's first seconds after a device change need it); by half after that, at half the cost.
constexpr std::uint32_t kQuickSegments = 8;
// Cut off at the same place in both tracks, a segment's edges are broadband events that the
// phase weighting counts as much as the echo, at lag 0: in a recording whose tracks were exact
// zeros between words (a test server's sinks, no room noise), they outweighed the echo as the
// reference stopped, and the delay read 0 ms (a replay of its tracks: 137.9 ms before, 0 ms
// after). Faded in and out over this long, the edges say nothing.
constexpr std::uint32_t kTaperMs = 16;

std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p *= 2;
    return p;
}

}  // namespace

std::expected<DelayFinder, std::string> DelayFinder::create(std::uint32_t rate,
                                                            std::uint32_t max_delay_ms) {
    const std::size_t max_lag = std::size_t{rate} * max_delay_ms / 1000;
    const std::size_t segment = power_of_two_at_least(std::max<std::size_t>(rate / 2, max_lag + 1));
    auto fft = mixer::RealFft::create(2 * segment);
    if (!fft) return std::unexpected(fft.error());
    return DelayFinder(rate, segment, max_lag, std::move(*fft));
}

DelayFinder::DelayFinder(std::uint32_t rate, std::size_t segment, std::size_t max_lag,
                         mixer::RealFft fft)
    : rate_(rate),
      segment_(segment),
      max_lag_(max_lag),
      fft_(std::move(fft)),
      mic_(segment, 0.0f),
      ref_(segment, 0.0f),
      mic_spectrum_(segment + 1),
      cross_(segment + 1),
      taper_(std::size_t{rate} * kTaperMs / 1000) {
    for (std::size_t i = 0; i < taper_.size(); ++i) {
        const double x = (static_cast<double>(i) + 0.5) / static_cast<double>(taper_.size());
        taper_[i] = static_cast<float>(0.5 - 0.5 * std::cos(3.14159265358979 * x));
    }
}

float DelayFinder::edge_weight(std::size_t i) const noexcept {
    const std::size_t from_edge = std::min(i, segment_ - 1 - i);
    return from_edge < taper_.size() ? taper_[from_edge] : 1.0f;
}

void DelayFinder::reset() noexcept {
    fill_ = 0;
    std::fill(cross_.begin(), cross_.end(), std::complex<double>{});
    segments_ = 0;
    delay_.reset();
    candidate_.reset();
}

void DelayFinder::push(const float* mic, const float* ref, std::size_t count) noexcept {
    while (count > 0) {
        const std::size_t n = std::min(count, segment_ - fill_);
        std::copy_n(mic, n, mic_.begin() + static_cast<std::ptrdiff_t>(fill_));
        std::copy_n(ref, n, ref_.begin() + static_cast<std::ptrdiff_t>(fill_));
        fill_ += n;
        mic += n;
        ref += n;
        count -= n;
        if (fill_ == segment_) {
            analyse();
            const std::size_t hop = quick() ? segment_ / 4 : segment_ / 2;
            std::copy(mic_.begin() + static_cast<std::ptrdiff_t>(hop), mic_.end(), mic_.begin());
            std::copy(ref_.begin() + static_cast<std::ptrdiff_t>(hop), ref_.end(), ref_.begin());
            fill_ = segment_ - hop;
        }
    }
}

bool DelayFinder::quick() const noexcept {
    return segments_ < kQuickSegments;
}

void DelayFinder::analyse() noexcept {
    double energy = 0.0;
    for (float x : ref_) energy += static_cast<double>(x) * x;
    if (std::sqrt(energy / static_cast<double>(segment_)) < kQuietReference) return;

    // Both segments zero-padded to twice their length: the correlation is linear, not circular.
    auto time = fft_.time();
    const auto tapered = [this](const std::vector<float>& from, std::span<float> to) {
        for (std::size_t i = 0; i < segment_; ++i) to[i] = from[i] * edge_weight(i);
        std::fill(to.begin() + static_cast<std::ptrdiff_t>(segment_), to.end(), 0.0f);
    };
    tapered(mic_, time);
    fft_.forward();
    std::copy(fft_.spectrum().begin(), fft_.spectrum().end(), mic_spectrum_.begin());
    tapered(ref_, time);
    fft_.forward();
    auto spectrum = fft_.spectrum();
    const double forget = quick() ? std::sqrt(kForget) : kForget;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        // Each segment's cross-spectrum whitened before it is summed: loud segments do not
        // drown the others, and the peak is sharp whatever the voices' spectra.
        const std::complex<double> c =
            std::complex<double>(mic_spectrum_[k]) * std::conj(std::complex<double>(spectrum[k]));
        const double m = std::abs(c);
        cross_[k] = forget * cross_[k] + (m > 1e-20 ? c / m : std::complex<double>{});
    }
    ++segments_;

    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        spectrum[k] = std::complex<float>(cross_[k]);
    }
    fft_.inverse();
    // time[lag]: the microphone correlated with the reference `lag` samples earlier.
    std::size_t best = 0;
    double peak = 0.0;
    double sum = 0.0;
    for (std::size_t lag = 0; lag <= max_lag_; ++lag) {
        const double v = time[lag];
        sum += v * v;
        if (v > peak) {
            peak = v;
            best = lag;
        }
    }
    const double floor = std::sqrt(sum / static_cast<double>(max_lag_ + 1));
    if (segments_ < 2 || floor <= 0.0 || peak <= kPeakOverFloor * floor) return;
    const auto found = static_cast<std::uint32_t>(best);
    // A delay is taken only once two analyses in a row agree on it: a single stray peak (a
    // sound both tracks share by chance, a track still settling after a device change) never
    // moves the canceller.
    const auto near = [this](std::uint32_t a, std::uint32_t b) {
        return (a > b ? a - b : b - a) <= rate_ / 1000;
    };
    if (candidate_ && near(*candidate_, found)) {
        delay_ = found;
        candidate_.reset();
    } else if (!delay_ || !near(*delay_, found)) {
        candidate_ = found;
    } else {
        delay_ = found;
    }
}

}  // namespace capture::echo
