#include "platform/macos/portable/hal_watch.hpp"

#include <gtest/gtest.h>

namespace capture::platform::coreaudio {
namespace {

constexpr std::uint32_t kInUse = 41;
constexpr std::uint32_t kOther = 57;

TEST(HalWatch, OnlyTheDeviceInUseIsLostAndOnlyAnUnwatchedDefaultStreamMoves) {
    constexpr bool kChosen = false;
    constexpr bool kDefault = true;
    constexpr bool kWatched = true;
    constexpr bool kAlone = false;
    struct Case {
        const char* what;
        bool follows_default;
        bool watched;
        bool alive;
        bool listed;
        std::uint32_t default_input;
        InputDeviceVerdict verdict;
    };
    const Case cases[] = {
        // A microphone chosen by name records on whatever the default becomes.
        {"chosen, default moved", kChosen, kAlone, true, true, kOther, InputDeviceVerdict::Keep},
        {"chosen, default is it", kChosen, kAlone, true, true, kInUse, InputDeviceVerdict::Keep},
        {"chosen, no default", kChosen, kAlone, true, true, 0, InputDeviceVerdict::Keep},
        {"chosen, not alive", kChosen, kWatched, false, true, kInUse, InputDeviceVerdict::Lost},
        {"chosen, unlisted", kChosen, kAlone, true, false, kOther, InputDeviceVerdict::Lost},
        {"default, default moved", kDefault, kAlone, true, true, kOther,
         InputDeviceVerdict::DefaultMoved},
        // The follower opens the new default first and releases this stream after: it records
        // on until then instead of ending in an error.
        {"default, watched, default moved", kDefault, kWatched, true, true, kOther,
         InputDeviceVerdict::Keep},
        {"default, default is it", kDefault, kAlone, true, true, kInUse, InputDeviceVerdict::Keep},
        // No default at all: nothing to move to, and the device in use is still there.
        {"default, no default", kDefault, kAlone, true, true, 0, InputDeviceVerdict::Keep},
        // A device that went away is lost, wherever the default went with it, watched or not.
        {"default, not alive, moved", kDefault, kAlone, false, true, kOther,
         InputDeviceVerdict::Lost},
        {"default, watched, not alive, moved", kDefault, kWatched, false, true, kOther,
         InputDeviceVerdict::Lost},
        {"default, watched, unlisted, moved", kDefault, kWatched, true, false, kOther,
         InputDeviceVerdict::Lost},
        {"default, unlisted, no default", kDefault, kAlone, true, false, 0,
         InputDeviceVerdict::Lost},
    };
    for (const Case& c : cases) {
        const InputDeviceFacts facts{c.follows_default, kInUse,          c.alive,
                                     c.listed,          c.default_input, c.watched};
        EXPECT_EQ(judge_input_device(facts), c.verdict) << c.what;
    }
}

TEST(HalWatch, ARateOrFormatChangeIsABackendSpecificStreamError) {
    const auto stereo_f32 = interleaved_client_format(SampleFormat::F32, 48000.0, 2);
    const auto mono_i16 = interleaved_client_format(SampleFormat::I16, 48000.0, 1);
    const auto stereo_f32_44k = interleaved_client_format(SampleFormat::F32, 44100.0, 2);
    struct Case {
        const char* what;
        DeviceFormat opened;
        DeviceFormat now;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"unchanged", {48000.0, stereo_f32}, {48000.0, stereo_f32}, std::nullopt},
        {"rate",
         {48000.0, stereo_f32},
         {44100.0, stereo_f32_44k},
         "A backend-specific error has occurred: the device's sample rate changed from 48000 Hz "
         "to 44100 Hz"},
        {"fractional rate",
         {48000.0, stereo_f32},
         {44099.5, stereo_f32},
         "A backend-specific error has occurred: the device's sample rate changed from 48000 Hz "
         "to 44099.5 Hz"},
        {"layout at the same rate",
         {48000.0, stereo_f32},
         {48000.0, mono_i16},
         "A backend-specific error has occurred: the device's input stream format changed from "
         "48000 Hz, 2 channels, F32 to 48000 Hz, 1 channel, I16"},
        // The stream format's own rate counts too, when the nominal rate could not be read.
        {"format rate, nominal unreadable",
         {48000.0, stereo_f32},
         {std::nullopt, stereo_f32_44k},
         "A backend-specific error has occurred: the device's input stream format changed from "
         "48000 Hz, 2 channels, F32 to 44100 Hz, 2 channels, F32"},
        // A device that cannot be read any more is the loss listeners' to report.
        {"nothing readable", {48000.0, stereo_f32}, {std::nullopt, std::nullopt}, std::nullopt},
        {"format unreadable at the start",
         {48000.0, std::nullopt},
         {48000.0, mono_i16},
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_change_error(c.opened, c.now), c.error) << c.what;
    }
}

}  // namespace
}  // namespace capture::platform::coreaudio
