#pragma once

// What a backend knows of when a delivery's audio was at the device, handed over with the
// delivery itself, as PortAudio hands its callbacks a PaStreamCallbackTimeInfo: an input stream's
// data callback and a system-audio stream's sink get one with every call. The receiver turns it
// into the delivery's instant on the track's timeline. Plain data; real-time safe.

#include <chrono>
#include <cstdint>
#include <optional>

namespace capture::platform {

// A value-initialised one, {}, is what a backend that knows nothing beyond the arrival hands
// out: no latency, not on a server's clock, and the receiver reads its own clock.
struct DeliveryTimeInfo {
    // How long before it reached the client the delivery's last frame was at the device, beyond
    // the arrival: audio the sound server holds back for the stream (PulseAudio keeps a source's
    // rewind room, a block or so, in every client's buffer of a filter source such as a remap).
    // Taken out of the arrival, so the delivery instants of the two tracks mean the same thing,
    // whatever each server holds back.
    std::chrono::nanoseconds latency{0};
    // The backend placed the delivery by its sound server's own clock rather than by its arrival
    // (PipeWire hands fragments out at its graph's cycle ends, up to a cycle after their last
    // frame): such an instant is late by a fraction of a millisecond, not by several, so a few
    // milliseconds the device never delivered can be told from a late delivery.
    bool on_server_clock = false;
    // When the delivery reached the client, on the steady clock, where the backend read it
    // itself; none: the receiver's own clock, read as the call comes in, is the arrival.
    std::optional<std::chrono::steady_clock::time_point> arrival;
    // Which of the streams a backend opened for one sink delivered it, counted from 1: a backend
    // that opens its stream again (a new default output, a failure) counts up, so the receiver
    // knows a new stream from its first delivery on, before any change is told. 0: not counted;
    // the receiver goes by what it is told.
    std::uint64_t stream = 0;

    // When the delivery's last frame was at the device: its arrival less the latency. The
    // receiver's clock is read only when the backend gave no arrival.
    std::chrono::steady_clock::time_point last_frame_at(
        std::chrono::steady_clock::time_point (*own_clock)()) const noexcept {
        return (arrival ? *arrival : own_clock()) - latency;
    }
};

}  // namespace capture::platform
