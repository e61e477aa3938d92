#pragma once

// Where a PipeWire capture buffer's last frame was at the device, from the stream's own time
// report (pw_stream_get_time_n) rather than from when the process callback ran.
//
// The report's `now` is the graph cycle's start on CLOCK_MONOTONIC: the moment the driver woke
// the graph with the frames of this cycle. `delay` (in `rate` units, 1/samplerate mostly) is how
// long ago the stream's newest frame left the capture device, through every filter on the path;
// `buffered` is what the stream's own resampler still holds, in the stream's frames. The
// buffer handed out in that cycle ends with the newest frame, so it was at the device at
//
//     now - delay * rate - buffered / stream_rate
//
// The library wants that as an arrival less a latency: the arrival is `now` (the graph's clock,
// which is earlier than the callback and the same instant for every stream of the cycle), the
// latency the rest. The steady clock is CLOCK_MONOTONIC on Linux (libstdc++ and libc++ alike), so
// `now` is a steady-clock instant as it stands.
//
// Plain arithmetic: real-time safe.

#include <cstdint>

#include "platform/delivery_time_info.hpp"

namespace capture::platform::pipewire {

// The fields of struct pw_time the placement needs, copied out of it.
struct StreamTime {
    std::int64_t now_ns = 0;  // 0: the graph has not reported yet
    std::uint32_t rate_num = 0;
    std::uint32_t rate_denom = 0;  // 0: no rate, so the delay cannot be read
    std::int64_t delay = 0;        // in rate_num / rate_denom seconds
    std::uint64_t buffered = 0;    // frames of the stream held in its resampler
};

// The delivery's timing for a buffer of a stream at `stream_rate` frames a second. A report
// without a time ({} or one with no rate) places nothing: the receiver then takes its own
// clock, as for any backend that knows only the arrival.
DeliveryTimeInfo placement_of(const StreamTime& time, std::uint32_t stream_rate) noexcept;

}  // namespace capture::platform::pipewire
