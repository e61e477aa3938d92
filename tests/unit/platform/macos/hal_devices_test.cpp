#include "platform/macos/portable/hal_devices.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace capture::platform::coreaudio {
namespace {

// A built-in microphone, a USB headset (both sides), speakers, and a second microphone whose
// name is another device's UID, so that the UID has to win.
const std::vector<HalDevice> kDevices = {
    {40, "MacBook Pro Microphone", "BuiltInMicrophoneDevice", 48000.0, 1, 0, SampleFormat::F32,
     std::nullopt},
    {52, "USB Headset", "AppleUSBAudioEngine:Acme:Headset:1", 44100.0, 1, 2, SampleFormat::I16,
     SampleFormat::F32},
    {61, "MacBook Pro Speakers", "BuiltInSpeakerDevice", 48000.0, 0, 2, std::nullopt,
     SampleFormat::F32},
    {70, "BuiltInMicrophoneDevice", "Loopback:7", 96000.0, 2, 0, std::nullopt, std::nullopt},
    {80, "", "NamelessDevice", 48000.0, 1, 0, SampleFormat::F32, std::nullopt},
};

TEST(HalDevices, ListsEachSideWithItsChannelsFormatAndDefault) {
    const auto inputs = listed_devices(kDevices, Side::Input, 52);
    ASSERT_EQ(inputs.size(), 4u);
    EXPECT_EQ(inputs[0].name, "MacBook Pro Microphone");
    EXPECT_EQ(inputs[0].id, "BuiltInMicrophoneDevice");
    EXPECT_EQ(inputs[0].format, "f32");
    EXPECT_FALSE(inputs[0].is_default);
    EXPECT_EQ(inputs[1].name, "USB Headset");
    EXPECT_EQ(inputs[1].sample_rate, 44100u);
    EXPECT_EQ(inputs[1].channels, 1u);
    EXPECT_EQ(inputs[1].format, "i16");
    EXPECT_TRUE(inputs[1].is_default);
    EXPECT_EQ(inputs[2].format, "unknown");
    EXPECT_EQ(inputs[3].name, "NamelessDevice");  // no name: listed under its UID

    const auto outputs = listed_devices(kDevices, Side::Output, 61);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].name, "USB Headset");
    EXPECT_EQ(outputs[0].channels, 2u);
    EXPECT_EQ(outputs[0].format, "f32");
    EXPECT_FALSE(outputs[0].is_default);
    EXPECT_EQ(outputs[1].name, "MacBook Pro Speakers");
    EXPECT_TRUE(outputs[1].is_default);
}

TEST(HalDevices, ChoosesAMicrophoneByUidFirstThenByName) {
    struct Case {
        const char* wanted;
        std::optional<std::uint32_t> chosen;
    };
    for (const Case& c : {
             Case{"BuiltInMicrophoneDevice", 40},  // a UID, though another device has that name
             Case{"USB Headset", 52},              // a name
             Case{"AppleUSBAudioEngine:Acme:Headset:1", 52},
             Case{"MacBook Pro Speakers", std::nullopt},  // output only
             Case{"BuiltInSpeakerDevice", std::nullopt},
             Case{"usb headset", std::nullopt},  // names are exact
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(chosen_input_device(kDevices, c.wanted), c.chosen) << c.wanted;
    }
}

}  // namespace
}  // namespace capture::platform::coreaudio
