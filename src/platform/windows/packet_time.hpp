#pragma once

// Where a WASAPI packet's frames were at the device, from the performance-counter stamp the
// engine puts on it (IAudioCaptureClient::GetBuffer's QPC position: when the device recorded the
// packet's first frame, in 100 ns units) rather than from when the capture thread read it, so a
// packet read late (a thread held up, a burst after a glitch) is placed where it belongs.
//
// The stamp and the counter read beside it give the packet's age; the receiver reads its own
// clock as the call comes in, a few microseconds later, and takes the age (less the packet's
// length) off it. Plain arithmetic: real-time safe.

#include <cstdint>

#include "platform/delivery_time_info.hpp"

namespace capture::platform::windows {

// A performance-counter reading (QueryPerformanceCounter, at `frequency` counts a second) in the
// 100 ns units of the engine's stamps, as the engine converts it.
std::uint64_t qpc_in_100ns(std::int64_t count, std::int64_t frequency) noexcept;

// The timing of the part of a packet that ends `frames` frames (at `rate` a second) after the
// packet's first frame, for a packet stamped `stamp` and read at `now` (both in 100 ns units of
// the same counter). A packet without a stamp (0) gets {}: the receiver's clock places it by its
// arrival. A stamp that puts the part's end after the read counts as the read.
DeliveryTimeInfo packet_timing(std::uint64_t stamp, std::uint64_t now, std::uint64_t frames,
                               std::uint32_t rate) noexcept;

}  // namespace capture::platform::windows
