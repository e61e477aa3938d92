#pragma once

// How long before it reached the client the last frame of a delivery was at the device, as far
// as the backend knows it beyond the delivery's own arrival: audio its sound server holds back
// for the stream (PulseAudio keeps a source's rewind room, a block or so, in every client's
// buffer of a filter source such as a remap). The delivery instants of the two tracks then mean
// the same thing, whatever each server holds back.
//
// Where the backend places a delivery by its sound server's own clock rather than by its
// arrival (PipeWire hands fragments out at its graph's cycle ends, up to a cycle after their last
// frame), it says so: such an instant is late by a fraction of a millisecond, not by several, so
// a few milliseconds the device never delivered can be told from a late delivery.
//
// The backend sets both on its delivery thread for the length of each call into a data callback
// or sink; the callback reads them there. Zero and false where the backend sets nothing.
// Real-time safe.

#include <chrono>

namespace capture::platform {

namespace detail {
inline thread_local std::chrono::nanoseconds delivery_latency{0};
inline thread_local bool delivery_on_server_clock = false;
}  // namespace detail

// The latency of the delivery now being handed out on this thread.
inline std::chrono::nanoseconds delivery_latency() noexcept {
    return detail::delivery_latency;
}

// Whether the delivery now being handed out on this thread was placed by the server's clock.
inline bool delivery_on_server_clock() noexcept {
    return detail::delivery_on_server_clock;
}

// Sets the latency for one delivery, and restores the previous value when it ends.
class DeliveryLatencyScope {
  public:
    explicit DeliveryLatencyScope(std::chrono::nanoseconds latency,
                                  bool on_server_clock = false) noexcept
        : previous_(detail::delivery_latency),
          previous_on_server_clock_(detail::delivery_on_server_clock) {
        detail::delivery_latency = latency;
        detail::delivery_on_server_clock = on_server_clock;
    }
    ~DeliveryLatencyScope() {
        detail::delivery_latency = previous_;
        detail::delivery_on_server_clock = previous_on_server_clock_;
    }
    DeliveryLatencyScope(const DeliveryLatencyScope&) = delete;
    DeliveryLatencyScope& operator=(const DeliveryLatencyScope&) = delete;

  private:
    std::chrono::nanoseconds previous_;
    bool previous_on_server_clock_;
};

}  // namespace capture::platform
