#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.hpp"

namespace capture {

inline constexpr const char* kMicOutputPath = "test_output_mic.wav";
inline constexpr const char* kSysOutputPath = "test_output_sys.wav";

// Exit statuses of the recording.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFatal = 101;

// Starts an operating-system thread running `body`; throws std::system_error when the system
// refuses. Replaceable so tests can refuse a thread or act at the moment it starts.
using ThreadSpawner = std::function<std::thread(std::move_only_function<void()> body)>;

// An unnamed thread with default settings.
std::thread spawn_thread(std::move_only_function<void()> body);

// "[capture-test] Recording 30 seconds → mic:test_output_mic.wav sys:test_output_sys.wav" for a
// length of 30 s.
std::string recording_start_line(std::chrono::nanoseconds length);
// The one line printed once both files are finished.
std::string recording_done_line(std::chrono::nanoseconds length);

// The recording: starts the capture pipeline on `platform`, runs the mixer thread into the two
// WAV files in the current directory for `length` (one single wait), stops and joins it, then
// releases every part in a fixed order. Returns the exit status: 0 after a complete run, 101
// after a fatal start-up error (reported on standard error; no WAV file is created). Main thread.
int run_capture_test(platform::Platform platform, std::chrono::nanoseconds length,
                     const ThreadSpawner& spawn = spawn_thread);

}  // namespace capture
