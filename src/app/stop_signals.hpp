#pragma once

#include <chrono>

namespace capture::app {

// Installs handlers for SIGINT, SIGTERM and SIGHUP: the first one is only noted (the recording
// then finishes cleanly); a second one ends the process at once with status 1, leaving the files
// as their last write-out left them. Main thread, once.
void install_stop_signals();

// The first stop signal received, 0 while none came. Any thread; async-signal-safe.
int received_stop_signal();

// Waits up to `timeout` for a stop signal (returns at once when one came already); true when one
// came. Main thread.
bool wait_for_stop_signal(std::chrono::milliseconds timeout);

}  // namespace capture::app
