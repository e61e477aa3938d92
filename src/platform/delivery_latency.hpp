#pragma once

// How long before it reached the client the last frame of a delivery was at the device, as far
// as the backend knows it beyond the delivery's own arrival: audio its sound server holds back
// for the stream (PulseAudio keeps a source's rewind room, a block or so, in every client's
// buffer of a filter source such as a remap). The delivery instants of the two tracks then mean
// the same thing, whatever each server holds back.
//
// The backend sets it on its delivery thread for the length of each call into a data callback
// or sink; the callback reads it there. Zero where the backend sets nothing. Real-time safe.

#include <chrono>

namespace capture::platform {

namespace detail {
inline thread_local std::chrono::nanoseconds delivery_latency{0};
}  // namespace detail

// The latency of the delivery now being handed out on this thread.
inline std::chrono::nanoseconds delivery_latency() noexcept {
    return detail::delivery_latency;
}

// Sets the latency for one delivery, and restores the previous value when it ends.
class DeliveryLatencyScope {
  public:
    explicit DeliveryLatencyScope(std::chrono::nanoseconds latency) noexcept
        : previous_(detail::delivery_latency) {
        detail::delivery_latency = latency;
    }
    ~DeliveryLatencyScope() { detail::delivery_latency = previous_; }
    DeliveryLatencyScope(const DeliveryLatencyScope&) = delete;
    DeliveryLatencyScope& operator=(const DeliveryLatencyScope&) = delete;

  private:
    std::chrono::nanoseconds previous_;
};

}  // namespace capture::platform
