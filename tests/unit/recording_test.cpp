#include "capture/recording.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fakes/fake_delivery.hpp"
#include "fakes/fake_platform.hpp"
#include "fakes/test_files.hpp"

namespace capture {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// The error text follows this prefix in double quotes and in escaped form, as the rows of
// PipelineFailureIsFatalWithTheQuotedTextAndNoFiles spell out.
const std::string kFatalPrefix =
    "Failed to start capture pipeline — ensure screen recording permission is granted: ";

// Runs each test inside a fresh temporary directory, where the recording writes its files.
class RecordingTest : public testing::Test {
  protected:
    // The old directory has to be saved before the body changes it, because the destructor goes
    // back there. The destructor's body runs before the members are destroyed, so the process has
    // already left the temporary directory when dir_ goes away.
    RecordingTest() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path());
    }
    ~RecordingTest() override { std::filesystem::current_path(previous_); }

    // Runs the recording with stderr captured.
    int run(std::chrono::nanoseconds length, const ThreadSpawner& spawn = spawn_thread) {
        // googletest allows one stderr capture at a time, so a test must not start its own around
        // run(). The text lands in printed, which the next run() overwrites.
        testing::internal::CaptureStderr();
        const int status = run_capture_test(fakes.platform(), length, spawn);
        printed = testing::internal::GetCapturedStderr();
        return status;
    }
    static bool exists(const char* name) { return std::filesystem::exists(name); }

    test::TempDir dir_;
    std::filesystem::path previous_;
    fakes::FakePlatform fakes;
    std::string printed;
};

// The length is printed in seconds without padding zeros: 30s gives "30" and 50ms gives "0.05".
TEST(RecordingLines, NameTheLengthAndBothFiles) {
    EXPECT_EQ(recording_start_line(30s),
              "[capture-test] Recording 30 seconds → mic:test_output_mic.wav "
              "sys:test_output_sys.wav");
    EXPECT_EQ(recording_start_line(50ms),
              "[capture-test] Recording 0.05 seconds → mic:test_output_mic.wav "
              "sys:test_output_sys.wav");
    const std::string done = recording_done_line(30s);
    // Searching backwards from position 0 can match only at index 0, so this is a starts-with
    // test. The rest of the line is checked by its parts, which leaves the wording between them
    // free to change.
    EXPECT_EQ(done.rfind("[capture-test] ", 0), 0u);
    for (const char* part :
         {"test_output_mic.wav", "test_output_sys.wav", "30 s", "16 kHz", "mono", "32-bit float"}) {
        EXPECT_NE(done.find(part), std::string::npos) << part;
    }
}

// The audio is queued before the mixer thread is created, so there are samples to write however
// the threads are scheduled and however short the 50 ms run is.
TEST_F(RecordingTest, CompleteRunWritesBothFilesAndReleasesSystemAudioBeforeTheMicrophone) {
    // Acts at the moment the mixer thread starts, when both sources run and nothing drains yet.
    bool error_raised = false;
    // The spawner runs on the thread that calls run(), so capturing locals by reference is sound
    // here. The body is move-only and has to be moved into the thread.
    const ThreadSpawner spawn = [&](std::move_only_function<void()> body) {
        std::vector<float> mic_block(4800, 0.25f);  // 100 ms at the fake's 48 kHz
        fakes.mic.deliver(mic_block);
        auto sys = fakes::FakeDelivery::planar(
            {std::vector<float>(4800, 0.5f), std::vector<float>(4800, -0.5f)});
        fakes.system.deliver(sys);
        // A stream error mid-run is reported by the microphone and does not end the run.
        error_raised = fakes.mic.raise_error("device hiccup");
        return std::thread(std::move(body));
    };
    EXPECT_EQ(run(50ms, spawn), kExitSuccess);
    EXPECT_TRUE(error_raised);

    const auto start = printed.find(recording_start_line(50ms) + "\n");
    const auto done = printed.find(recording_done_line(50ms) + "\n");
    // Both positions must be real before they are compared: npos is the largest value of its type,
    // so a missing completion line would otherwise pass the start < done check.
    ASSERT_NE(start, std::string::npos) << printed;
    ASSERT_NE(done, std::string::npos) << printed;
    EXPECT_LT(start, done);
    EXPECT_NE(printed.find("[fake mic f32 error] device hiccup\n"), std::string::npos);

    for (const char* name : {kMicOutputPath, kSysOutputPath}) {
        ASSERT_TRUE(exists(name)) << name;
        // 68 bytes is what the file takes besides its samples, at 4 bytes each, so a larger file
        // holds at least part of the audio.
        EXPECT_GT(std::filesystem::file_size(name), 68u) << name << " holds samples";
    }
    // The whole log is compared, so an additional, missing or reordered event fails the test, not
    // just a wrong release order.
    EXPECT_EQ(fakes.log->events(),
              (Events{fakes::kSckStarted, fakes::kMicDeviceOpened, fakes::kMicBuilt,
                      fakes::kMicPlayed, fakes::kSckReleased, fakes::kMicReleased}));
}

// Stderr is compared in full, which also proves that no start line was printed. The first row's
// error contains quotes and a newline to show that both are escaped, so the report stays on one
// line.
TEST_F(RecordingTest, PipelineFailureIsFatalWithTheQuotedTextAndNoFiles) {
    const struct {
        const char* name;
        std::function<void(fakes::FakePlatform&)> script;
        std::string report;
    } cases[] = {
        {"system audio refused",
         [](auto& f) {
             f.system.start_error =
                 "SCShareableContent::get failed — ensure Screen Recording permission is granted "
                 "in System Settings: No shareable content available: Content unavailable: The "
                 "user declined \"TCC\"\n";
         },
         kFatalPrefix +
             "\"SCShareableContent::get failed — ensure Screen Recording permission is granted "
             "in System Settings: No shareable content available: Content unavailable: The user "
             "declined \\\"TCC\\\"\\n\""},
        {"no microphone", [](auto& f) { f.mic.script.has_device = false; },
         kFatalPrefix + "\"No default microphone input device found\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row scripts its own platform, so a failure set up for one row cannot leak into the
        // next. That is also why stderr is captured by hand here: run() uses the fixture's fakes.
        fakes::FakePlatform fresh;
        c.script(fresh);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_capture_test(fresh.platform(), 50ms), kExitFatal);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report + "\n");
        // In a complete run system audio starts before the microphone is opened, so the "no
        // microphone" row checks that a source already started is released when a later step
        // fails.
        EXPECT_FALSE(fresh.system.stream_alive());
        EXPECT_FALSE(fresh.mic.stream_alive());
        EXPECT_FALSE(exists(kMicOutputPath));
        EXPECT_FALSE(exists(kSysOutputPath));
    }
}

TEST_F(RecordingTest, RefusedMixerThreadIsFatalAndReleasesBothSources) {
    const ThreadSpawner refuse = [](std::move_only_function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category());
    };
    EXPECT_EQ(run(50ms, refuse), kExitFatal);
    EXPECT_NE(
        printed.find("failed to spawn thread: " + std::generic_category().message(EAGAIN) + "\n"),
        std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("[capture-test] Recording done"), std::string::npos);
    EXPECT_FALSE(fakes.system.stream_alive());
    EXPECT_FALSE(fakes.mic.stream_alive());
    EXPECT_FALSE(exists(kMicOutputPath));
    EXPECT_FALSE(exists(kSysOutputPath));
}

TEST_F(RecordingTest, MixerThatEndsEarlyStillGivesACompleteRun) {
    // A directory where the microphone file should go makes the mixer give up at its start.
    std::filesystem::create_directory(kMicOutputPath);
    EXPECT_EQ(run(20ms), kExitSuccess);
    EXPECT_NE(printed.find("[mixer] Failed to open mic WAV writer"), std::string::npos) << printed;
    EXPECT_NE(printed.find(recording_done_line(20ms)), std::string::npos) << printed;
    EXPECT_FALSE(fakes.mic.stream_alive());
    EXPECT_FALSE(fakes.system.stream_alive());
}

}  // namespace
}  // namespace capture
