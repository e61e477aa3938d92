// A microphone named in letters outside ASCII, chosen from a UTF-16 command line as capture.exe
// reads its own: split, turned into UTF-8, parsed, and matched against the fake endpoints'
// friendly names.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/options.hpp"
#include "app/program_text.hpp"
#include "fake_wasapi.hpp"
#include "platform/windows/audio_host.hpp"

namespace capture::platform::windows {
namespace {

constexpr const wchar_t* kWideName =
    L"Micr\u00f3fono \u00ae \u0413\u0430\u0440\u043d\u0438\u0442\u0443\u0440\u0430";
// The same name in UTF-8, byte by byte.
const std::string kName =
    "Micr\xc3\xb3"
    "fono \xc2\xae \xd0\x93\xd0\xb0\xd1\x80\xd0\xbd\xd0\xb8\xd1\x82\xd1\x83\xd1\x80\xd0\xb0";

TEST(Utf8Arguments, AMicrophoneNamedOutsideAsciiIsChosenFromTheWideCommandLine) {
    const std::wstring command_line =
        std::wstring(L"capture.exe --mic-only --mic \"") + kWideName + L"\" -d 1";
    const std::vector<std::string> arguments = app::utf8_arguments(command_line.c_str());
    ASSERT_EQ(arguments.size(), 6u);
    EXPECT_EQ(arguments[3], kName);

    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    auto parsed = app::parse_options(static_cast<int>(arguments.size()), argv.data());
    ASSERT_TRUE(std::holds_alternative<app::Options>(parsed));
    EXPECT_EQ(std::get<app::Options>(parsed).mic_device, kName);

    auto script = std::make_shared<test::FakeScript>();
    const auto format = test::extensible_format(true, 32, 48000, 1);
    test::FakeEndpoint array;
    array.id = L"{0.0.1.00000000}.{a}";
    array.friendly_name = L"Microphone (Array)";
    array.mix_format = format;
    test::FakeEndpoint headset = array;
    headset.id = L"{0.0.1.00000000}.{h}";
    headset.friendly_name = kWideName;
    script->endpoints = {array, headset};
    script->default_ids[eCapture] = array.id;
    {
        WasapiAudioHost host(test::fake_enumerator(script));
        const auto listed = host.input_devices();
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 2u);
        EXPECT_EQ((*listed)[1].name, kName);  // what --list-devices prints, in UTF-8

        auto device = host.input_device(std::get<app::Options>(parsed).mic_device);
        ASSERT_TRUE(device);
        const auto config = device->default_input_config();
        ASSERT_TRUE(config) << config.error();
        EXPECT_TRUE(script->activated_id == headset.id);
    }
    EXPECT_EQ(script->live_objects, 0);
}

TEST(Utf8Arguments, QuotesAndBackslashesSplitAsWindowsProgramsSplitThem) {
    const std::vector<std::string> arguments =
        app::utf8_arguments(L"capture.exe -o \"C:\\Users\\J\u00fcrgen\\call\" -d \"\"");
    const std::vector<std::string> expected = {"capture.exe", "-o",
                                               "C:\\Users\\J\xc3\xbcrgen\\call", "-d", ""};
    EXPECT_EQ(arguments, expected);
}

}  // namespace
}  // namespace capture::platform::windows
