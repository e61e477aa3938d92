#include "capture/driver/recording.hpp"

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

const std::string kFatalPrefix =
    "Failed to start capture pipeline — ensure screen recording permission is granted: ";

// Runs each test inside a fresh temporary directory, where the recording writes its files.
class RecordingTest : public testing::Test {
  protected:
    RecordingTest() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path());
    }
    ~RecordingTest() override { std::filesystem::current_path(previous_); }

    // Runs the recording with stderr captured.
    int run(std::chrono::nanoseconds length, const ThreadSpawner& spawn = spawn_thread) {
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

TEST(RecordingLines, NameTheLengthAndBothFiles) {
    EXPECT_EQ(recording_start_line(30s),
              "[capture-test] Recording 30 seconds → mic:test_output_mic.wav "
              "sys:test_output_sys.wav");
    EXPECT_EQ(recording_start_line(50ms),
              "[capture-test] Recording 0.05 seconds → mic:test_output_mic.wav "
              "sys:test_output_sys.wav");
    const std::string done = recording_done_line(30s);
    EXPECT_EQ(done.rfind("[capture-test] ", 0), 0u);
    for (const char* part :
         {"test_output_mic.wav", "test_output_sys.wav", "30 s", "16 kHz", "mono", "32-bit float"}) {
        EXPECT_NE(done.find(part), std::string::npos) << part;
    }
}

// What the driver makes of each way the mixer can end: the last line and the exit status.
TEST(RecordingEnd, LastLineAndStatusTellWhatTheFilesHold) {
    using mixer::MixerEnd;
    using mixer::MixerOutcome;
    const mixer::TrackOutcome full{480000, 480000, std::nullopt};
    const mixer::TrackOutcome disk_full{480000, 263200, "No space left on device"};
    const mixer::TrackOutcome too_large{480320, 160000, "File too large"};
    const mixer::TrackOutcome sizes_unwritten{480000, 480000, "Input/output error"};
    const std::string incomplete = "[capture-test] Recording incomplete: ";
    const std::string failed = "[capture-test] Recording failed: ";
    const struct {
        const char* name;
        MixerOutcome outcome;
        std::string line;
        int status;
    } cases[] = {
        {"complete", {MixerEnd::Finished, full, full}, recording_done_line(30s), kExitSuccess},
        {"system file cut short",
         {MixerEnd::Finished, disk_full, full},
         incomplete + "test_output_sys.wav holds 16.45 s of 30 s (No space left on device)",
         kExitIncomplete},
        {"both cut short",
         {MixerEnd::Finished, disk_full, too_large},
         incomplete + "test_output_mic.wav holds 10.00 s of 30 s (File too large); "
                      "test_output_sys.wav holds 16.45 s of 30 s (No space left on device)",
         kExitIncomplete},
        {"sizes not finished",
         {MixerEnd::Finished, full, sizes_unwritten},
         incomplete + "test_output_mic.wav holds 30.00 s of 30 s (Input/output error)",
         kExitIncomplete},
        {"no file created",
         {MixerEnd::NoFiles, {}, {}},
         failed + "no output files were written",
         kExitIncomplete},
        {"system file not created",
         {MixerEnd::SysFileFailed, {}, {}},
         failed + "no audio was written; test_output_mic.wav is empty",
         kExitIncomplete},
        {"mixer fault",
         {MixerEnd::Faulted, {}, {}},
         failed + "the mixer stopped before the end of the recording",
         kExitIncomplete},
    };
    for (const auto& c : cases) {
        const RecordingEnd end = recording_end(c.outcome, 30s);
        EXPECT_EQ(end.line, c.line) << c.name;
        EXPECT_EQ(end.status, c.status) << c.name;
    }
}

TEST_F(RecordingTest, CompleteRunWritesBothFilesAndReleasesSystemAudioBeforeTheMicrophone) {
    // Acts at the moment the mixer thread starts, when both sources run and nothing drains yet.
    bool error_raised = false;
    const ThreadSpawner spawn = [&](MoveOnlyFunction<void()> body) {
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
    ASSERT_NE(start, std::string::npos) << printed;
    ASSERT_NE(done, std::string::npos) << printed;
    EXPECT_LT(start, done);
    EXPECT_NE(printed.find("[fake mic f32 error] device hiccup\n"), std::string::npos);

    for (const char* name : {kMicOutputPath, kSysOutputPath}) {
        ASSERT_TRUE(exists(name)) << name;
        EXPECT_GT(std::filesystem::file_size(name), 68u) << name << " holds samples";
    }
    EXPECT_EQ(fakes.log->events(),
              (Events{fakes::kSckStarted, fakes::kMicDeviceOpened, fakes::kMicBuilt,
                      fakes::kMicPlayed, fakes::kSckReleased, fakes::kMicReleased}));
}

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
        fakes::FakePlatform fresh;
        c.script(fresh);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_capture_test(fresh.platform(), 50ms), kExitFatal);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report + "\n");
        EXPECT_FALSE(fresh.system.stream_alive());
        EXPECT_FALSE(fresh.mic.stream_alive());
        EXPECT_FALSE(exists(kMicOutputPath));
        EXPECT_FALSE(exists(kSysOutputPath));
    }
}

TEST_F(RecordingTest, RefusedMixerThreadIsFatalAndReleasesBothSources) {
    const ThreadSpawner refuse = [](MoveOnlyFunction<void()>) -> std::thread {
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

// What opening a directory as a file for writing fails with: the Windows C runtime says only
// that access is denied.
#ifdef _WIN32
constexpr const char* kOpenDirectoryError = "Permission denied (os error 13)";
#else
constexpr const char* kOpenDirectoryError = "Is a directory (os error 21)";
#endif

// A mixer that ends before the recording does (here: it cannot create the microphone file, or it
// ends without a word) ends the wait at once; everything is released in the usual order and the
// run reports the failure instead of the completion notice.
TEST_F(RecordingTest, MixerThatEndsEarlyEndsTheRecordingAtOnceAsAFailure) {
    const ThreadSpawner mute = [](MoveOnlyFunction<void()>) { return std::thread([] {}); };
    const struct {
        const char* name;
        bool mic_path_is_a_directory;
        ThreadSpawner spawn;
        std::string mixer_line;
        std::string last_line;
    } cases[] = {
        {"unwritable microphone file", true, spawn_thread,
         std::string("[mixer] Failed to open mic WAV writer at test_output_mic.wav: ") +
             kOpenDirectoryError + "\n",
         "[capture-test] Recording failed: no output files were written\n"},
        {"mixer gone without a word", false, mute, "",
         "[capture-test] Recording failed: the mixer stopped before the end of the recording\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakePlatform fresh;
        test::TempDir dir;
        std::filesystem::current_path(dir.path());
        if (c.mic_path_is_a_directory) std::filesystem::create_directory(kMicOutputPath);
        const auto started = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_capture_test(fresh.platform(), 120s, c.spawn), kExitIncomplete);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        EXPECT_EQ(out, recording_start_line(120s) + "\n" + c.mixer_line + c.last_line);
        EXPECT_FALSE(exists(kSysOutputPath));
        EXPECT_EQ(fresh.log->events(),
                  (Events{fakes::kSckStarted, fakes::kMicDeviceOpened, fakes::kMicBuilt,
                          fakes::kMicPlayed, fakes::kSckReleased, fakes::kMicReleased}));
        std::filesystem::current_path(dir_.path());
    }
}

// A file that cannot take everything (a file-size limit of one 8192-byte block) does not shorten
// the run; the summary gives what the files hold, and the last line names the incomplete file.
TEST_F(RecordingTest, FileThatRunsOutOfRoomMakesTheRecordingIncomplete) {
    if (!test::FileSizeLimit::kAvailable) GTEST_SKIP() << "no file-size limit";
    const ThreadSpawner spawn = [&](MoveOnlyFunction<void()> body) {
        std::vector<float> mic_block(4800, 0.25f);  // 100 ms: 1600 samples, which fit
        fakes.mic.deliver(mic_block);
        auto sys = fakes::FakeDelivery::planar(  // 300 ms: 4800 samples, 2031 fit
            {std::vector<float>(14400, 0.5f), std::vector<float>(14400, -0.5f)});
        fakes.system.deliver(sys);
        return std::thread(std::move(body));
    };
    int status = 0;
    {
        test::FileSizeLimit limit(8192);
        status = run(300ms, spawn);
    }
    EXPECT_EQ(status, kExitIncomplete);
    EXPECT_NE(printed.find("[mixer] written: sys=0.13s mic=0.10s (16 kHz)\n"), std::string::npos)
        << printed;
    const std::string last =
        "[capture-test] Recording incomplete: test_output_sys.wav holds 0.13 s of 0.3 s (File too "
        "large)\n";
    ASSERT_GE(printed.size(), last.size());
    EXPECT_EQ(printed.substr(printed.size() - last.size()), last) << printed;
    EXPECT_EQ(std::filesystem::file_size(kSysOutputPath), 8192u);
    EXPECT_EQ(std::filesystem::file_size(kMicOutputPath), 68u + 4 * 1600);
    EXPECT_FALSE(fakes.system.stream_alive());
    EXPECT_FALSE(fakes.mic.stream_alive());
}

}  // namespace
}  // namespace capture
