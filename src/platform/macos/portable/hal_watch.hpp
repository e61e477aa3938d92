#pragma once

// What an input stream's HAL listeners conclude, free of Apple headers so that it is unit-tested
// on every platform: whether the device the stream records went away (or, for a stream opened as
// the system's default input that nobody else follows, whether the default moved to another
// device), and whether its sample rate or stream format changed under the stream.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/macos/portable/coreaudio_format.hpp"

namespace capture::platform::coreaudio {

// What the HAL says when one of the listeners fires.
struct InputDeviceFacts {
    // The stream was opened as the system's default input rather than on a device chosen by
    // name or id, so it goes where the default goes.
    bool follows_default = false;
    std::uint32_t in_use = 0;  // the AudioDeviceID the stream records
    bool alive = false;        // its kAudioDevicePropertyDeviceIsAlive; false when unreadable
    bool listed = false;       // still among kAudioHardwarePropertyDevices
    std::uint32_t default_input = 0;  // kAudioHardwarePropertyDefaultInputDevice; 0 when none
    // Somebody watches the default input and moves the track to a new default itself (opening
    // the new device before this stream is released), so a move is not this stream's to report.
    bool default_watched = false;
};

enum class InputDeviceVerdict {
    Keep,          // the stream records on
    Lost,          // the device in use went away
    DefaultMoved,  // the stream follows the default, nobody else does, and the default is another
                   // device now
};

// A device chosen by name is only ever lost, never moved: a new default says nothing about it.
// Neither is a default that a watcher follows: the device still records until it is replaced.
InputDeviceVerdict judge_input_device(const InputDeviceFacts& facts);

// The device's rate and format as the stream's listeners read them; what could not be read is
// left empty.
struct DeviceFormat {
    std::optional<double> nominal_rate;             // kAudioDevicePropertyNominalSampleRate
    std::optional<StreamDescription> input_format;  // kAudioDevicePropertyStreamFormat, input
};

// The device layer's stream error when the rate or format read now differs from the one the
// stream was opened with (a backend-specific error naming what changed); none when everything
// read both times is the same. The stream's unit goes on delivering in the format it was set up
// with, so after a change the samples are no longer what the stream says they are.
std::optional<std::string> format_change_error(const DeviceFormat& opened, const DeviceFormat& now);

}  // namespace capture::platform::coreaudio
