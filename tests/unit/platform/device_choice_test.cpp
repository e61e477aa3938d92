#include "platform/device_choice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input.hpp"

namespace capture::platform {
namespace {

DeviceInfo listed(std::string name, std::string description, std::string id = {}) {
    DeviceInfo info;
    info.name = std::move(name);
    info.description = std::move(description);
    info.id = std::move(id);
    return info;
}

// A listing with what makes choosing hard: two headsets of one model (Windows numbers the second
// by its name), a device whose description is another's name, one whose name is another's id,
// and a name with letters outside ASCII.
const std::vector<DeviceInfo> kDevices = {
    listed("Headset", "Headset", "{0.0.1}.{aaaa}"),
    listed("Headset #2", "Headset", "{0.0.1}.{bbbb}"),
    listed("alsa_input.usb-mic", "USB Microphone"),
    listed("alsa_input.pci-analog", "alsa_input.usb-mic"),
    listed("Micrófono ® Гарнитура", "Micrófono ® Гарнитура", "{0.0.1}.{cccc}"),
    listed("bluez_input.00_11", "Built-in Audio Analog Stereo"),
    listed("{0.0.1}.{aaaa}", "Loopback"),
    listed("alsa_input.pci-hdmi", "Built-in Audio Analog Stereo"),
};

TEST(DeviceChoice, ChoosesByIdThenNameThenADescriptionOnlyOneDeviceHas) {
    struct Case {
        const char* wanted;
        std::optional<std::size_t> chosen;    // empty: refused
        std::vector<std::size_t> candidates;  // when refused
    };
    const Case cases[] = {
        {"Headset", 0, {}},                // a name beats the description two devices share
        {"Headset #2", 1, {}},             // the name a listing numbered
        {"{0.0.1}.{bbbb}", 1, {}},         // an id
        {"USB Microphone", 2, {}},         // a description only one device has
        {"alsa_input.usb-mic", 2, {}},     // a name beats another device's description
        {"Micrófono ® Гарнитура", 4, {}},  // UTF-8 compared as it is
        {"{0.0.1}.{aaaa}", 0, {}},         // an id beats another device's name
        {"Built-in Audio Analog Stereo", std::nullopt, {5, 7}},  // ambiguous: both named
        {"headset", std::nullopt, {}},                           // case matters
        {"Headset ", std::nullopt, {}},                          // so does a space
        {"", std::nullopt, {}},         // nothing, though most ids are empty: the default
        {"{0.0.1}", std::nullopt, {}},  // no prefix of an id
    };
    for (const Case& c : cases) {
        const auto chosen = choose_device(kDevices, c.wanted);
        if (c.chosen) {
            ASSERT_TRUE(chosen.has_value()) << c.wanted;
            EXPECT_EQ(*chosen, *c.chosen) << c.wanted;
        } else {
            ASSERT_FALSE(chosen.has_value()) << c.wanted;
            EXPECT_EQ(chosen.error().candidates, c.candidates) << c.wanted;
        }
    }
}

}  // namespace
}  // namespace capture::platform
