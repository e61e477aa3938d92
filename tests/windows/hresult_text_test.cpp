/*
 * Checks how HRESULTs become text, first on their own and then as device errors. hresult_text
 * yields a name or message followed by the code in hex, and device_error_text picks a shared
 * device message by step and code or wraps that text as a backend-specific one.
 */
#include "platform/windows/hresult_text.hpp"

#include <audioclient.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/device_errors.hpp"

namespace capture::platform::windows {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(HresultText, NamesAudioClientCodesAndGivesTheSystemsTextForOthers) {
    EXPECT_EQ(hresult_text(AUDCLNT_E_DEVICE_INVALIDATED),
              "AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)");
    EXPECT_EQ(hresult_text(AUDCLNT_E_WRONG_ENDPOINT_TYPE),
              "AUDCLNT_E_WRONG_ENDPOINT_TYPE (0x88890003)");

    // The system's own message comes first, without its line break.
    const std::string denied = hresult_text(E_ACCESSDENIED);
    EXPECT_THAT(denied, EndsWith(" (0x80070005)"));
    // Longer than the code alone, so some message is there; its wording is not compared because it
    // depends on the system's language.
    EXPECT_GT(denied.size(), std::string(" (0x80070005)").size());
    EXPECT_EQ(denied.find('\n'), std::string::npos);

    // A code without a name or system message still keeps its number.
    EXPECT_EQ(hresult_text(static_cast<HRESULT>(0x8ABC0123)), "unknown error (0x8ABC0123)");
}

TEST(HresultText, DeviceErrorTextsFollowTheStep) {
    struct Case {
        DeviceStep step;
        HRESULT hr;
        std::string_view expected;
    };
    // A lost device reads the same while configuring, building or streaming, but has its own text
    // at Play.
    const Case cases[] = {
        {DeviceStep::Config, AUDCLNT_E_DEVICE_INVALIDATED, device_errors::kDeviceNotAvailable},
        {DeviceStep::Build, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
         device_errors::kDeviceNotAvailable},
        {DeviceStep::Stream, AUDCLNT_E_DEVICE_INVALIDATED, device_errors::kDeviceNotAvailable},
        {DeviceStep::Play, AUDCLNT_E_DEVICE_INVALIDATED, device_errors::kPlayDeviceNotAvailable},
        {DeviceStep::Build, AUDCLNT_E_UNSUPPORTED_FORMAT, device_errors::kStreamConfigNotSupported},
        {DeviceStep::Build, E_INVALIDARG, device_errors::kInvalidArgument},
    };
    // The step and code are printed with a failure, as several cases expect the same text.
    for (const auto& c : cases) {
        EXPECT_EQ(device_error_text(c.step, c.hr), c.expected)
            << static_cast<int>(c.step) << " " << hresult_text(c.hr);
    }
    // Outside building, the same codes are the backend's own business.
    EXPECT_EQ(device_error_text(DeviceStep::Stream, AUDCLNT_E_UNSUPPORTED_FORMAT),
              device_errors::backend_specific("AUDCLNT_E_UNSUPPORTED_FORMAT (0x88890008)"));
    EXPECT_EQ(device_error_text(DeviceStep::Play, AUDCLNT_E_DEVICE_IN_USE),
              device_errors::backend_specific("AUDCLNT_E_DEVICE_IN_USE (0x8889000A)"));
}

// Access denied overrides the choice by step, so all four steps must give the same advice.
TEST(HresultText, AccessDeniedNamesThePrivacySettingAtEveryStep) {
    for (auto step :
         {DeviceStep::Config, DeviceStep::Build, DeviceStep::Play, DeviceStep::Stream}) {
        const std::string text = device_error_text(step, E_ACCESSDENIED);
        EXPECT_THAT(text, StartsWith("A backend-specific error has occurred: "));
        EXPECT_THAT(text, HasSubstr("Settings > Privacy & security > Microphone"));
        // The second parenthesis closes the one opened around the system's text.
        EXPECT_THAT(text, EndsWith("(0x80070005))"));
    }
}

}  // namespace
}  // namespace capture::platform::windows
