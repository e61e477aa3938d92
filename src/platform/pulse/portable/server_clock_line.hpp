#pragma once

// Where a record stream's frames were captured, from the server's own account of the stream
// rather than from when its fragments reach the client.
//
// PipeWire's pulse server hands a stream its fragments only at the ends of the graph's cycles, so
// a fragment's last frame is up to a cycle older than its arrival, in a repeating pattern. Asked
// right after a delivery, the server says how many frames it had written into the stream (all of
// that cycle's), how long before the answer the newest was captured (its source latency: the
// rate converter's delay) and when it answered: `answer - latency - written / rate` is the
// instant the stream's frame count was zero, whatever the fragment pattern. An answer can only be
// late (it came some time after its cycle ended), by a fraction of a millisecond mostly, and by up
// to a cycle in runs of several answers on a busy machine; the delivery's arrival, less the
// source latency, bounds it from the other side.
//
// Plain arithmetic: real-time safe.

#include <chrono>
#include <cstdint>

namespace capture::platform {

class ServerClockLine {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ServerClockLine(double rate) noexcept : rate_(rate) {}

    // The server's latest answer: at `answered` (steady clock) it had written `written` frames,
    // the newest captured `latency` before.
    void answer(Clock::time_point answered, std::chrono::nanoseconds latency,
                std::uint64_t written) noexcept {
        zero_ = answered - std::chrono::duration_cast<Clock::duration>(latency) -
                std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(written) / rate_));
        latency_ = latency;
        answered_ = true;
    }

    [[nodiscard]] bool answered() const noexcept { return answered_; }
    // The latest answer's source latency.
    [[nodiscard]] std::chrono::nanoseconds latency() const noexcept { return latency_; }

    // When the stream's frame count reached `frames` (its frame number frames - 1 was captured).
    // Only once the server answered.
    [[nodiscard]] Clock::time_point reached(std::uint64_t frames) const noexcept {
        return zero_ + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(frames) / rate_));
    }

  private:
    double rate_;
    Clock::time_point zero_{};
    std::chrono::nanoseconds latency_{0};
    bool answered_ = false;
};

}  // namespace capture::platform
