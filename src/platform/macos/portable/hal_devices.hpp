#pragma once

// The HAL's audio devices as `--list-devices` shows them, and the microphone a person names:
// worked out from what the CoreAudio backend reads of each device, without Apple's headers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_input.hpp"

namespace capture::platform::coreaudio {

// What the HAL says of one device.
struct HalDevice {
    std::uint32_t id = 0;  // its AudioDeviceID
    std::string name;      // kAudioObjectPropertyName, what people see in the system's settings
    std::string uid;       // kAudioDevicePropertyDeviceUID: unique, and kept across restarts
    double nominal_rate = 0.0;
    std::uint32_t input_channels = 0;
    std::uint32_t output_channels = 0;
    std::optional<SampleFormat> input_format;  // of its first stream on that side
    std::optional<SampleFormat> output_format;
};

enum class Side { Input, Output };

// The devices with channels on `side`, in the HAL's order: each under its name (its UID when it
// has none), with its UID as the id that also chooses it; `default_id` marks the default.
std::vector<DeviceInfo> listed_devices(std::span<const HalDevice> devices, Side side,
                                       std::uint32_t default_id);

// The input device `wanted` chooses among those listed_devices shows: by UID, name or a
// description only one of them has; none when no device with input channels matches.
std::optional<std::uint32_t> chosen_input_device(std::span<const HalDevice> devices,
                                                 std::string_view wanted);

}  // namespace capture::platform::coreaudio
