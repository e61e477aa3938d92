#include "platform/macos/portable/hal_watch.hpp"

#include <cstdio>

#include "platform/device_errors.hpp"

namespace capture::platform::coreaudio {
namespace {

// "44100 Hz" for a whole rate, "44100.5 Hz" otherwise.
std::string rate_text(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g Hz", rate);
    return text;
}

// "48000 Hz, 2 channels, F32"; a format that is none of the eleven by its bits and flags.
std::string format_text(const StreamDescription& d) {
    std::string text = rate_text(d.sample_rate) + ", " + std::to_string(d.channels_per_frame) +
                       (d.channels_per_frame == 1 ? " channel, " : " channels, ");
    if (auto format = sample_format_of(d)) return text + std::string(sample_format_name(*format));
    char other[64];
    std::snprintf(other, sizeof other, "%u-bit, format 0x%X, flags 0x%X", d.bits_per_channel,
                  d.format_id, d.format_flags);
    return text + other;
}

}  // namespace

InputDeviceVerdict judge_input_device(const InputDeviceFacts& facts) {
    if (!facts.alive || !facts.listed) return InputDeviceVerdict::Lost;
    // No default at all moves nothing: the device in use still records.
    if (facts.follows_default && !facts.default_watched && facts.default_input != 0 &&
        facts.default_input != facts.in_use) {
        return InputDeviceVerdict::DefaultMoved;
    }
    return InputDeviceVerdict::Keep;
}

std::optional<std::string> format_change_error(const DeviceFormat& opened,
                                               const DeviceFormat& now) {
    if (opened.nominal_rate && now.nominal_rate && *opened.nominal_rate != *now.nominal_rate) {
        return device_errors::backend_specific("the device's sample rate changed from " +
                                               rate_text(*opened.nominal_rate) + " to " +
                                               rate_text(*now.nominal_rate));
    }
    if (opened.input_format && now.input_format && *opened.input_format != *now.input_format) {
        return device_errors::backend_specific("the device's input stream format changed from " +
                                               format_text(*opened.input_format) + " to " +
                                               format_text(*now.input_format));
    }
    return std::nullopt;
}

}  // namespace capture::platform::coreaudio
