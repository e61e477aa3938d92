#include "capture/timeline/drift_estimator.hpp"

namespace capture {

DriftEstimator::DriftEstimator(double nominal_rate, Clock::duration bucket) noexcept
    : nominal_(nominal_rate), bucket_(bucket), slope_(1.0 / nominal_rate) {}

void DriftEstimator::reset() noexcept {
    // Before the first estimate slope_ is still the nominal one: a gap in the first seconds leaves
    // the track steered by it rather than not at all until the new stream's estimate is ready.
    const double slope = slope_;
    *this = DriftEstimator(nominal_, bucket_);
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
    if (!ready() && (!anchored_ || residual < anchor_residual_)) {
        anchored_ = true;
        anchor_residual_ = residual;
        mean_frames_ = p.frames;
        mean_seconds_ = p.seconds;
    }
}

void DriftEstimator::close_bucket() noexcept {
    points_[next_] = best_;
    next_ = (next_ + 1) % kWindow;
    if (count_ < kWindow) ++count_;
    bucket_open_ = false;
    if (ready()) fit();
}

bool DriftEstimator::fit_line(const std::array<bool, kWindow>& used, double& mean_frames,
                              double& mean_seconds, double& slope) const noexcept {
    double sum_f = 0.0;
    double sum_s = 0.0;
    double n = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (!used[i]) continue;
        sum_f += points_[i].frames;
        sum_s += points_[i].seconds;
        n += 1.0;
    }
    if (n < 2.0) return false;
    const double mf = sum_f / n;
    const double ms = sum_s / n;
    double sff = 0.0;
    double sfs = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (!used[i]) continue;
        const double df = points_[i].frames - mf;
        sff += df * df;
        sfs += df * (points_[i].seconds - ms);
    }
    if (sff <= 0.0 || sfs <= 0.0) return false;  // no frames over the points
    mean_frames = mf;
    mean_seconds = ms;
    slope = sfs / sff;
    return true;
}

void DriftEstimator::fit() noexcept {
    std::array<bool, kWindow> used{};
    used.fill(true);
    double mf = 0.0;
    double ms = 0.0;
    double slope = 0.0;
    if (!fit_line(used, mf, ms, slope)) return;  // keep the last line
    // A bucket whose least-delayed delivery was still late (a second of a starved machine) lies
    // above the others' line, never below, and tilts it, the more so at an end of the window.
    // While the buckets spread over more than kLateBucket, the one highest above the line is left
    // out and the line fitted again, as long as more than half of them remain.
    for (std::size_t kept = count_; 2 * (kept - 1) > count_; --kept) {
        std::size_t highest = count_;
        double high = 0.0;
        double low = 0.0;
        for (std::size_t i = 0; i < count_; ++i) {
            if (!used[i]) continue;
            const double r = points_[i].seconds - ms - slope * (points_[i].frames - mf);
            if (highest == count_) {
                highest = i;
                high = low = r;
            } else if (r > high) {
                highest = i;
                high = r;
            }
            low = std::min(low, r);
        }
        if (high - low <= kLateBucket) break;
        used[highest] = false;
        if (!fit_line(used, mf, ms, slope)) break;  // leaves the last line as it was
    }
    mean_frames_ = mf;
    mean_seconds_ = ms;
    slope_ = slope;
}

double DriftEstimator::rate() const noexcept {
    return ready() ? 1.0 / slope_ : nominal_;
}

double DriftEstimator::ppm() const noexcept {
    return ready() ? (rate() / nominal_ - 1.0) * 1e6 : 0.0;
}

DriftEstimator::Clock::time_point DriftEstimator::time_of(std::uint64_t frames) const noexcept {
    const double f = static_cast<double>(frames) - static_cast<double>(origin_frames_);
    const double seconds = mean_seconds_ + slope_ * (f - mean_frames_);
    return origin_t_ +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace capture
