#include "capture/drift_estimator.hpp"

namespace capture {

DriftEstimator::DriftEstimator(double nominal_rate, Clock::duration bucket) noexcept
    : nominal_(nominal_rate), bucket_(bucket), slope_(1.0 / nominal_rate) {}

void DriftEstimator::reset() noexcept {
    // Before the first estimate slope_ is still the nominal one: a gap in the first seconds leaves
    // the track steered by it rather than not at all until the new stream's estimate is ready.
    const double slope = slope_;
    *this = DriftEstimator(nominal_, bucket_);
    has_prior_ = true;
    slope_ = slope;
}

void DriftEstimator::observe(Clock::time_point t, std::uint64_t frames_total) noexcept {
    if (!has_origin_) {
        has_origin_ = true;
        origin_t_ = t;
        origin_frames_ = frames_total;
    }
    if (bucket_open_ && t - bucket_start_ >= bucket_) close_bucket();
    const Point p{static_cast<double>(frames_total - origin_frames_),
                  std::chrono::duration<double>(t - origin_t_).count()};
    // How late this delivery is against the current line's slope; the bucket keeps the earliest.
    const double residual = p.seconds - p.frames * slope_;
    if (!bucket_open_) {
        bucket_open_ = true;
        bucket_start_ = t;
        best_ = p;
        best_residual_ = residual;
    } else if (residual < best_residual_) {
        best_ = p;
        best_residual_ = residual;
    }
    if (has_prior_ && !ready() && (!anchored_ || residual < anchor_residual_)) {
        anchored_ = true;
        anchor_residual_ = residual;
        mean_frames_ = p.frames;
        mean_seconds_ = p.seconds;
    }
}

void DriftEstimator::close_bucket() noexcept {
    points_[next_] = best_;
    // Once full, the oldest point is overwritten; the fit does not depend on their order.
    next_ = (next_ + 1) % kWindow;
    if (count_ < kWindow) ++count_;
    bucket_open_ = false;
    if (ready()) fit();
}

void DriftEstimator::fit() noexcept {
    double sum_f = 0.0;
    double sum_s = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
        sum_f += points_[i].frames;
        sum_s += points_[i].seconds;
    }
    const double n = static_cast<double>(count_);
    const double mf = sum_f / n;
    const double ms = sum_s / n;
    double sff = 0.0;
    double sfs = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
        const double df = points_[i].frames - mf;
        sff += df * df;
        sfs += df * (points_[i].seconds - ms);
    }
    // Passing both checks keeps the slope positive, so rate() can invert it.
    if (sff <= 0.0 || sfs <= 0.0) return;  // no frames over the window: keep the last line
    mean_frames_ = mf;
    mean_seconds_ = ms;
    slope_ = sfs / sff;
}

double DriftEstimator::rate() const noexcept {
    return ready() ? 1.0 / slope_ : nominal_;
}

double DriftEstimator::ppm() const noexcept {
    // A rate of 48004.8 against a nominal 48000 gives 100 ppm.
    return ready() ? (rate() / nominal_ - 1.0) * 1e6 : 0.0;
}

DriftEstimator::Clock::time_point DriftEstimator::time_of(std::uint64_t frames) const noexcept {
    // Subtracting as doubles lets a count below the origin give an earlier instant instead of
    // wrapping.
    const double f = static_cast<double>(frames) - static_cast<double>(origin_frames_);
    const double seconds = mean_seconds_ + slope_ * (f - mean_frames_);
    return origin_t_ +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace capture
