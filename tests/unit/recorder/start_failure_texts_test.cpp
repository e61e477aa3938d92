// A failed start of the recorder says what to do on the platform it failed on: the backends'
// portable texts, carried through the library's start unchanged, on the fakes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/recorder.hpp"
#include "capture/recorder/recorder_access.hpp"
#include "fakes/fake_platform.hpp"
#include "fakes/test_files.hpp"
#include "platform/macos/portable/mic_access.hpp"
#include "platform/macos/portable/sck_start.hpp"
#include "platform/pipewire/portable/connect_text.hpp"
#include "platform/pulse/portable/connect_text.hpp"

namespace capture {
namespace {

struct DeniedScreen final : system::ScreenAccess {
    bool preflight() override { return false; }
    void request() override {}
};

enum class Fails { SystemStart, MicConfig };

struct Case {
    const char* platform;
    Fails fails;
    std::string text;  // what the backend reports
    std::string hint;  // what the start's error must say
};

// Every platform's hints, so that none shows up on another platform.
const std::vector<std::string> kHints = {"sound server", "Screen Recording", "Privacy & Security"};

std::vector<Case> cases() {
    DeniedScreen screen;
    return {
        {"linux pulse", Fails::SystemStart,
         platform::pulse::connect_failed_text("Connection refused"),
         "is a sound server (PulseAudio or PipeWire) running?"},
        {"linux pipewire", Fails::SystemStart,
         platform::pipewire::connect_failed_text("Host is down"),
         "is a sound server (PulseAudio or PipeWire) running?"},
        {"macos 14 screen", Fails::SystemStart, *system::screen_access_refusal(screen, 14),
         "System Settings > Privacy & Security > Screen Recording"},
        {"macos 15 screen", Fails::SystemStart, *system::screen_access_refusal(screen, 15),
         "System Settings > Privacy & Security > Screen & System Audio Recording"},
        {"macos microphone", Fails::MicConfig,
         *platform::mic_access_error(platform::MicAccess::Denied),
         "System Settings > Privacy & Security > Microphone"},
    };
}

TEST(StartFailureTexts, EachPlatformSaysWhatToDoThereAndNothingOfAnother) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.platform);
        fakes::FakePlatform fakes;
        test::TempDir dir;
        RecorderOptions options;
        options.mic_path = dir.file("m.wav");
        options.system_path = dir.file("s.wav");
        if (c.fails == Fails::SystemStart) {
            fakes.system.start_error = c.text;
        } else {
            fakes.mic.script.config_error = c.text;
        }
        auto recording = RecordingAccess::start(options, fakes.platform());
        ASSERT_FALSE(recording);
        const std::string& error = recording.error();
        EXPECT_NE(error.find(c.hint), std::string::npos) << error;
        // The reason the lower layer gave stays in it.
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
        for (const std::string& other : kHints) {
            if (c.hint.find(other) != std::string::npos) continue;
            EXPECT_EQ(error.find(other), std::string::npos) << other << " in: " << error;
        }
        EXPECT_FALSE(std::filesystem::exists(options.mic_path));
        EXPECT_FALSE(std::filesystem::exists(options.system_path));
    }
}

}  // namespace
}  // namespace capture
