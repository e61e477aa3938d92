#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "capture/recorder.hpp"

namespace capture::app {

// How a recording ended, as the summary names it.
enum class EndReason { Duration, Sigint, Sigterm, Sighup, ReaderClosed };

// How a run that stopped on `signal_number` (0: none) ended. Once the length has been reached the
// files hold all of it, so a stop signal in the last moments (while the tracks fill up) does not
// make it a stopped run.
EndReason end_reason_of(int signal_number, bool length_reached);

// "duration", "SIGINT", "SIGTERM", "SIGHUP", "reader_closed".
const char* end_reason_name(EndReason reason);

// "2026-01-31T12:00:05.250Z": UTC, to the millisecond.
std::string iso8601_utc(std::chrono::system_clock::time_point time);

// When a run began and ended on the wall clock, and the length asked for (-d), if any.
struct RunTimes {
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::optional<std::chrono::milliseconds> requested;
};

// The summary as one line of JSON: the program's version, the start and end times (ISO 8601,
// UTC, milliseconds), the length asked for in seconds (null without one), the end reason and
// one object per track (its absolute path, device, rate, format, samples, seconds, dropped and
// clipped samples, complete, error (why writing the file failed, or null), warnings (text, kind,
// seconds since the start, wall-clock time, and when the condition ended, or null), and the gaps
// filled with silence: start and length in seconds and in samples, and the cause). With two
// channels, also the one file (path, channels, rate, format, frames, seconds, complete) and each
// track's channel ("left", "right").
std::string summary_json(const Summary& summary, const RunTimes& times, EndReason reason);

// A start that failed, as one line of JSON: the program's version, the start time, the length
// asked for, the error and the exit status.
std::string failed_start_json(std::string_view error, int exit_status, const RunTimes& times);

// --list-devices --json: one line of JSON, {"microphones": [...], "outputs": [...],
// "outputs_choosable": bool, "backend": "..."}, each device with name, description, rate,
// channels, format, default and id (null when it has none).
std::string devices_json(const DeviceList& devices, std::string_view backend);

}  // namespace capture::app
