#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace capture {

// Estimates a device's true rate and the instant each of its frames was delivered, on the
// monotonic clock, from (delivery time, frames delivered so far) pairs.
//
// Deliveries arrive late by a varying amount (scheduling, the server's batching) but never early,
// so the frames-to-time line is the lower envelope of the pairs: in each one-second bucket only
// the least-delayed pair is kept, and a least-squares line through the last kWindow buckets gives
// the rate (its slope) and the delivery instant of any frame count (the line itself). While the
// buckets spread over more than kLateBucket about the line, the one highest above it (no delivery
// of its second was on time) is left out and the line fitted again, keeping more than half.
// Drain thread only. Fixed storage; every call is real-time safe.
class DriftEstimator {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kWindow = 32;     // buckets in the fit
    static constexpr std::size_t kMinBuckets = 4;  // before that, nothing is estimated
    // How far above the line a bucket's least-delayed delivery lies before it counts as late.
    static constexpr double kLateBucket = 0.5e-3;  // seconds

    explicit DriftEstimator(double nominal_rate,
                            Clock::duration bucket = std::chrono::seconds(1)) noexcept;

    // One delivery: at `t`, the device had delivered `frames_total` frames since it opened.
    void observe(Clock::time_point t, std::uint64_t frames_total) noexcept;

    // A new stream (a reopened device, or the same one after a gap): forget every delivery. The
    // last rate found (the nominal rate when none was found yet) is kept as a first guess for the
    // new stream, whose clock is most often the same device's, so that the line is usable from
    // the new stream's first delivery on.
    void reset() noexcept;

    [[nodiscard]] bool ready() const noexcept { return count_ >= kMinBuckets; }
    // time_of can be asked: ready, or the earlier stream's rate (the nominal one when none was
    // found) through this stream's least-delayed delivery so far.
    [[nodiscard]] bool usable() const noexcept { return ready() || anchored_; }
    // Frames per second on the monotonic clock; the nominal rate until ready.
    [[nodiscard]] double rate() const noexcept;
    // Deviation of the true rate from the nominal one, in parts per million (0 until ready).
    [[nodiscard]] double ppm() const noexcept;
    // The filtered instant at which the device had delivered `frames` frames. Only when usable.
    [[nodiscard]] Clock::time_point time_of(std::uint64_t frames) const noexcept;

  private:
    struct Point {
        double frames = 0.0;   // since the first observation
        double seconds = 0.0;  // since the first observation
    };

    void close_bucket() noexcept;
    void fit() noexcept;
    // Least squares through the points marked `used`; false, writing nothing, when they do not
    // make a line.
    bool fit_line(const std::array<bool, kWindow>& used, double& mean_frames, double& mean_seconds,
                  double& slope) const noexcept;

    double nominal_;
    Clock::duration bucket_;
    bool has_origin_ = false;
    Clock::time_point origin_t_{};
    std::uint64_t origin_frames_ = 0;

    bool bucket_open_ = false;
    Clock::time_point bucket_start_{};
    Point best_{};
    double best_residual_ = 0.0;

    std::array<Point, kWindow> points_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;

    // The line: seconds = mean_seconds_ + slope_ * (frames - mean_frames_).
    double mean_frames_ = 0.0;
    double mean_seconds_ = 0.0;
    double slope_ = 0.0;

    bool anchored_ = false;  // not ready: the line is the prior slope through the best delivery
    double anchor_residual_ = 0.0;
};

}  // namespace capture
