#include "app/device_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace capture::app {
namespace {

Device device(std::string name, std::string description, std::string id = {}) {
    Device d;
    d.name = std::move(name);
    d.description = std::move(description);
    d.id = std::move(id);
    return d;
}

TEST(DeviceChoiceError, SaysWhatWasAskedForAndWhatWouldChoose) {
    const std::vector<Device> known = {
        device("alsa_input.usb", "USB Microphone"),
        device("alsa_input.pci-1", "Built-in Audio"),
        device("alsa_input.pci-2", "Built-in Audio", "{0.0.1}.{b}"),
    };
    struct Case {
        const char* wanted;
        const char* error;  // empty: chosen
    };
    const Case cases[] = {
        {"alsa_input.usb", ""},
        {"USB Microphone", ""},
        {"{0.0.1}.{b}", ""},
        {"", ""},
        {"nosuch",
         "--mic: unknown device \"nosuch\"; known: alsa_input.usb, alsa_input.pci-1, "
         "alsa_input.pci-2"},
        {"Built-in Audio",
         "--mic: \"Built-in Audio\" describes 2 devices; choose one by its name: "
         "alsa_input.pci-1, alsa_input.pci-2"},
        // What the user typed is shown harmless for a terminal.
        {"bad\x1b[2Jname",
         "--mic: unknown device \"bad\\u{1b}[2Jname\"; known: alsa_input.usb, "
         "alsa_input.pci-1, alsa_input.pci-2"},
    };
    for (const Case& c : cases) {
        const auto error = device_choice_error("--mic", c.wanted, known);
        EXPECT_EQ(error.value_or(""), c.error) << c.wanted;
    }
    EXPECT_EQ(device_choice_error("--sys", "x", {}).value_or(""),
              "--sys: unknown device \"x\"; known: none");
}

}  // namespace
}  // namespace capture::app
