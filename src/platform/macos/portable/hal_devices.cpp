#include "platform/macos/portable/hal_devices.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/device_choice.hpp"
#include "platform/macos/portable/coreaudio_format.hpp"

namespace capture::platform::coreaudio {
namespace {

// "f32", "i16", ...: the sample format as the listing names it.
std::string format_text(std::optional<SampleFormat> format) {
    if (!format) return "unknown";
    std::string text(sample_format_name(*format));
    // std::tolower is undefined for negative values other than EOF and plain char may be signed,
    // hence the unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::uint32_t channels_on(const HalDevice& device, Side side) {
    return side == Side::Input ? device.input_channels : device.output_channels;
}

}  // namespace

std::vector<DeviceInfo> listed_devices(std::span<const HalDevice> devices, Side side,
                                       std::uint32_t default_id) {
    std::vector<DeviceInfo> listed;
    for (const HalDevice& device : devices) {
        const bool input = side == Side::Input;
        const std::uint32_t channels = channels_on(device, side);
        if (channels == 0) continue;
        DeviceInfo info;
        info.name = device.name.empty() ? device.uid : device.name;
        info.description = device.name;
        info.sample_rate = rate_hz(device.nominal_rate);
        info.channels = static_cast<std::uint16_t>(
            std::min<std::uint32_t>(channels, std::numeric_limits<std::uint16_t>::max()));
        info.format = format_text(input ? device.input_format : device.output_format);
        info.is_default = device.id == default_id;
        info.id = device.uid;
        listed.push_back(std::move(info));
    }
    return listed;
}

std::optional<std::uint32_t> chosen_input_device(std::span<const HalDevice> devices,
                                                 std::string_view wanted) {
    // The listing's entries in the HAL's order, beside the devices they show.
    const auto listed = listed_devices(devices, Side::Input, 0);
    const auto chosen = choose_device(listed, wanted);
    if (!chosen) return std::nullopt;
    std::size_t entry = 0;
    for (const HalDevice& device : devices) {
        if (channels_on(device, Side::Input) == 0) continue;
        if (entry++ == *chosen) return device.id;
    }
    return std::nullopt;
}

}  // namespace capture::platform::coreaudio
