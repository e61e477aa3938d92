#pragma once

// Where the capture library's messages go: by default each line to standard error, newline
// included, in one write, so that lines from different threads never interleave.
//
//     capture::set_log_sink([](std::string_view line) { my_log.info(line); });
//     ...
//     capture::set_log_sink({});  // standard error again

#include <functional>
#include <string_view>

namespace capture {

// Receives one line of the library's, without its newline; the view lasts for the call only.
using LogSink = std::function<void(std::string_view line)>;

// Sends the library's lines to `sink` from now on; an empty sink restores standard error. Once it
// returns, the sink it replaced is not running and is never called again. Any thread, but not
// from inside a sink.
//
// The sink is called on whichever thread has something to say: the caller's (Recording::start,
// stop, list_devices), the library's mixer thread and the platform backends' own threads. That
// includes, when a device's stream fails, the thread that delivered its audio (the device's I/O
// thread on macOS, the capture thread on Windows, PulseAudio's main loop thread). Calls from
// different threads may overlap, so the sink must be thread-safe; it should return quickly, must
// not call back into the library, and an exception it throws is dropped.
void set_log_sink(LogSink sink);

}  // namespace capture
