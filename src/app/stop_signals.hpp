#pragma once

#include <atomic>
#include <chrono>

namespace capture::app {

// What a signal asks of a recording.
enum class StopRequest {
    Interrupt,  // SIGINT, Ctrl-C (Ctrl-Break on Windows)
    Terminate,  // SIGTERM; on Windows a logoff or shutdown
    HangUp,     // SIGHUP: the terminal went away; on Windows its console window closed
    Continue,   // SIGCONT: the process goes on after SIGTSTP or SIGSTOP
};

enum class StopAction {
    Finish,      // the first stop: wake the main thread, which finishes the files
    Nothing,     // already finishing, or not a stop at all
    StopAtOnce,  // a second Ctrl-C or SIGTERM: the person does not want to wait
};

// The signal table the handlers feed. A hang-up finishes cleanly like the first Ctrl-C and never
// counts towards stopping at once: closing a terminal often sends SIGHUP and then SIGTERM or a
// second SIGHUP, and that must not cost the end of the audio. Only a second SIGINT or SIGTERM
// stops at once. A stop and continue is no stop. Lock-free atomics only, so a signal handler may
// call it (any thread).
class StopSignalTable {
  public:
    StopAction on_signal(StopRequest request, int signal_number) noexcept {
        if (request == StopRequest::Continue) {
            continued_.fetch_add(1);
            return StopAction::Nothing;
        }
        if (request != StopRequest::HangUp && stops_.fetch_add(1) >= 1) {
            return StopAction::StopAtOnce;
        }
        int none = 0;
        return first_.compare_exchange_strong(none, signal_number) ? StopAction::Finish
                                                                   : StopAction::Nothing;
    }

    // The first stop signal, 0 while none came.
    int first() const noexcept { return first_.load(); }
    // How many times the process was continued after being stopped.
    unsigned continued() const noexcept { return continued_.load(); }

  private:
    static_assert(std::atomic<int>::is_always_lock_free);
    static_assert(std::atomic<unsigned>::is_always_lock_free);
    std::atomic<int> first_{0};
    std::atomic<int> stops_{0};  // SIGINT and SIGTERM received
    std::atomic<unsigned> continued_{0};
};

// Installs handlers for SIGINT, SIGTERM, SIGHUP, SIGCONT and SIGWINCH (on Windows, the console
// events) that feed one StopSignalTable: a stop the table says to finish is noted (the recording
// then finishes cleanly); one it says to stop at once ends the process with status 1, leaving the
// files as their last write-out left them. Main thread, once.
void install_stop_signals();

// The first stop signal received, 0 while none came. Any thread; async-signal-safe.
int received_stop_signal();

// Waits up to `timeout` for a stop signal (returns at once when one came already); true when one
// came. A resized terminal (SIGWINCH) ends the wait early too, so that the status line is drawn
// to its new width at once; on Windows the width is read at every redraw. Main thread.
bool wait_for_stop_signal(std::chrono::milliseconds timeout);

}  // namespace capture::app
