#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "capture/engine/mixer.hpp"
#include "platform/platform.hpp"
#include "util/move_only_function.hpp"

namespace capture {

inline constexpr const char* kMicOutputPath = "test_output_mic.wav";
inline constexpr const char* kSysOutputPath = "test_output_sys.wav";

// Exit statuses of the recording: both files complete; the recording ran but a file is missing
// or incomplete; the capture could not start.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitIncomplete = 1;
inline constexpr int kExitFatal = 101;

// Starts an operating-system thread running `body`; throws std::system_error when the system
// refuses. Replaceable so tests can refuse a thread or act at the moment it starts.
using ThreadSpawner = std::function<std::thread(MoveOnlyFunction<void()> body)>;

// An unnamed thread with default settings.
std::thread spawn_thread(MoveOnlyFunction<void()> body);

// "[capture-test] Recording 30 seconds → mic:test_output_mic.wav sys:test_output_sys.wav" for a
// length of 30 s.
std::string recording_start_line(std::chrono::nanoseconds length);
// The one line printed once both files are finished.
std::string recording_done_line(std::chrono::nanoseconds length);

// The last line of a recording and its exit status.
struct RecordingEnd {
    std::string line;
    int status;
};

// From how the mixer thread ended: the completion notice and 0 when both files are complete; a
// "Recording incomplete" line naming each file that lost samples, or a "Recording failed" line
// when the mixer ended before the recording did, and 1.
RecordingEnd recording_end(const mixer::MixerOutcome& outcome, std::chrono::nanoseconds length);

// The recording: starts the capture pipeline on `platform`, runs the mixer thread into the two
// WAV files in the current directory for `length` (one single wait, cut short when the mixer
// ends first), stops and joins it, prints the last line (see recording_end) and releases every
// part in a fixed order. Returns the exit status: 0 after a complete run, 1 when a file is
// missing or incomplete, 101 after a fatal start-up error (reported on standard error; no WAV
// file is created). Main thread.
int run_capture_test(platform::Platform platform, std::chrono::nanoseconds length,
                     const ThreadSpawner& spawn = spawn_thread);

}  // namespace capture
