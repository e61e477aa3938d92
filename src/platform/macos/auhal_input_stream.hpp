#pragma once

// An input stream on one CoreAudio device through an input HAL audio unit (AUHAL).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio_input.hpp"
#include "platform/delivery_time_info.hpp"
#include "platform/macos/portable/coreaudio_format.hpp"
#include "platform/macos/portable/input_watch_hub.hpp"

namespace capture::platform::macos {

// Called on the device's I/O thread with the interleaved samples of one cycle, in the client
// format's sample type, and where the cycle's frames were at the device; `count` is in samples,
// not frames.
using RawDataCallback =
    std::function<void(const void* samples, std::size_t count, const DeliveryTimeInfo& timing)>;

// Builds the unit on `device` with `client` as the format it delivers (the device's own sample
// type, rate and channel count, so nothing is converted) and `latency_frames` as the device's
// latency beyond the HAL's time stamps (its own and its input stream's), allocates the render
// buffer and registers the listeners: the device's loss (it is no longer alive, or no longer
// listed), a change of its sample rate or stream format (also one between the format's reading
// and the listeners' start), and with `follows_default` (a stream opened as the system's default
// input) the default's moving to another device while nobody watches the default on `hub`. Each
// is reported once through `error`. The stream's look at its device is held on `hub` until its
// release, for a watcher to run before it tells of a new default. The unit starts on play().
// Each cycle is placed by the host time the HAL stamps it with.
// Error: a display text.
std::expected<std::unique_ptr<InputStream>, std::string> open_auhal_input(
    std::uint32_t device, bool follows_default, const coreaudio::StreamDescription& client,
    std::uint32_t latency_frames, std::shared_ptr<coreaudio::InputWatchHub> hub,
    RawDataCallback data, ErrorCallback error);

}  // namespace capture::platform::macos
