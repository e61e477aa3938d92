#pragma once

// Where a CoreAudio or ScreenCaptureKit delivery's frames were at the device, from the host-time
// stamp it carries (an AUHAL render callback's AudioTimeStamp, a sample buffer's presentation
// time) rather than from when its callback ran, so a delivery handed over late (a thread held
// up, a burst after an overload) is placed where it belongs, and frames the device skipped leave
// a gap of their length.
//
// The host clock (mach_absolute_time) is not the steady clock on every C++ library: libc++'s
// steady clock may count the time asleep, the host clock does not. So only a stamp's age is
// taken, against the host clock read beside the hand-over, and the receiver takes it off its own
// clock as the call comes in, a few microseconds later, as for the WASAPI packets' stamps.
//
// Plain arithmetic, no Apple header: real-time safe, and unit-tested on every platform.

#include <chrono>
#include <cstdint>

#include "platform/delivery_time_info.hpp"

namespace capture::platform::macos {

// mach_timebase_info's ratio: host ticks * numer / denom are nanoseconds.
struct HostTimebase {
    std::uint32_t numer = 0;
    std::uint32_t denom = 0;  // 0: not known, so no tick can be read
};

// Host ticks in nanoseconds, without overflow for any uptime.
std::uint64_t host_ticks_to_ns(std::uint64_t ticks, HostTimebase timebase) noexcept;

// AudioTimeStamp's mHostTime validity flag (the backend checks it against the SDK).
inline constexpr std::uint32_t kHostTimeValid = 1u << 1;

// The fields of an AudioTimeStamp the placement reads.
struct HostStamp {
    std::uint32_t flags = 0;
    std::uint64_t host_time = 0;  // host ticks: when the delivery's first frame was at the device
};

// CMTime's flags the placement reads (the backend checks them against the SDK).
inline constexpr std::uint32_t kMediaTimeValid = 1u << 0;
inline constexpr std::uint32_t kMediaTimeNotNumeric = (1u << 2) | (1u << 3) | (1u << 4);

// The fields of a CMTime: value / timescale seconds, on the host clock for a capture's sample
// buffer (CoreMedia's host time clock is the host ticks in seconds).
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
};

// A stamp older than this, or this far ahead of the read beside it, is taken for one from
// another clock (or none): the delivery is placed by its arrival instead.
inline constexpr std::chrono::seconds kMaxStampAge{1};

// The timing of a delivery of `frames` frames at `rate` whose first frame was at the device at
// `first_ns` on the host clock, handed over at `now_ns` (the host clock read beside the hand-over),
// with `latency_frames` more of the device's own latency before its time stamps. A stamp that puts
// the delivery's end after the read counts as the read. `on_device_clock`: the stamp comes from
// the audio device's own time line, exact to a fraction of a millisecond.
DeliveryTimeInfo stamped_timing(std::uint64_t first_ns, std::uint64_t now_ns, std::uint64_t frames,
                                double rate, std::uint32_t latency_frames,
                                bool on_device_clock) noexcept;

// An AUHAL input callback's delivery: placed by its host time on the HAL's time line, less the
// device's and its stream's latency; {} (its arrival) when the stamp has no valid host time.
DeliveryTimeInfo render_timing(const HostStamp& stamp, std::uint64_t now_ticks,
                               HostTimebase timebase, std::uint64_t frames, double rate,
                               std::uint32_t latency_frames) noexcept;

// A sample buffer's delivery: placed by its presentation time; {} (its arrival) when the time is
// not a valid number.
DeliveryTimeInfo presentation_timing(const MediaTime& presentation, std::uint64_t now_ticks,
                                     HostTimebase timebase, std::uint64_t frames,
                                     double rate) noexcept;

}  // namespace capture::platform::macos
