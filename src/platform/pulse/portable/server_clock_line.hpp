#pragma once

// Where a record stream's frames were captured, from the server's own account of the stream
// rather than from when its fragments reach the client.
//
// PipeWire's pulse server hands a stream its fragments only at the ends of the graph's cycles, so
// a fragment's last frame is up to a cycle older than its arrival, in a repeating pattern. Asked
// right after a delivery, the server says how many frames it had written into the stream (all of
// that cycle's), how long before the answer they were captured (its source latency: the graph's
// and the rate converter's delay), and when it answered: `answer - latency - written / rate` is
// the instant the stream's frame count was zero, whatever the fragment pattern. An answer can only
// be late (it came some time after its cycle ended), and the first of a stream can be off by a
// cycle while the graph settles, so the line is the median of the last answers, which holds to a
// fraction of a millisecond where arrivals spread over 16 ms.
//
// Plain arithmetic on fixed storage: real-time safe.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace capture::platform {

class ServerClockLine {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kAnswers = 15;
    // Answers it takes before the line is trusted: the median of three outvotes one odd answer.
    static constexpr std::size_t kSettled = 3;

    explicit ServerClockLine(double rate) noexcept : rate_(rate) {}

    // One answer: at `answered` (steady clock) the server had written `written` frames, the
    // newest captured `latency` before.
    void add(Clock::time_point answered, std::chrono::nanoseconds latency,
             std::uint64_t written) noexcept {
        const double zero =
            seconds(answered.time_since_epoch() - latency) - static_cast<double>(written) / rate_;
        zeros_[count_ % kAnswers] = zero;
        ++count_;
    }

    [[nodiscard]] bool settled() const noexcept { return count_ >= kSettled; }
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }

    // When the stream's frame count reached `frames` (the instant its frame number frames - 1
    // was captured). Only once an answer came.
    [[nodiscard]] Clock::time_point reached(std::uint64_t frames) const noexcept {
        const double at = median_zero() + static_cast<double>(frames) / rate_;
        return Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
    }

  private:
    static double seconds(Clock::duration d) noexcept {
        return std::chrono::duration<double>(d).count();
    }

    [[nodiscard]] double median_zero() const noexcept {
        const std::size_t n = std::min<std::size_t>(count_, kAnswers);
        std::array<double, kAnswers> sorted = zeros_;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(n));
        return *middle;
    }

    double rate_;
    std::array<double, kAnswers> zeros_{};
    std::uint64_t count_ = 0;
};

}  // namespace capture::platform
