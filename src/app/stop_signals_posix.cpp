#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/options.hpp"
#include "app/stop_signals.hpp"

namespace capture::app {
namespace {

StopSignalTable table;
// The handler writes a byte here to wake the main thread, whichever thread the signal hit.
int wake_pipe[2] = {-1, -1};

StopRequest request_of(int signal_number) {
    switch (signal_number) {
        case SIGHUP:
            return StopRequest::HangUp;
        case SIGTERM:
            return StopRequest::Terminate;
        case SIGCONT:
            return StopRequest::Continue;
        default:
            return StopRequest::Interrupt;
    }
}

// Atomics and write() only: async-signal-safe.
extern "C" void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    switch (table.on_signal(request_of(signal_number), signal_number)) {
        case StopAction::Finish: {
            const char byte = 1;
            (void)!::write(wake_pipe[1], &byte, 1);
            break;
        }
        case StopAction::StopAtOnce: {
            constexpr char kLine[] =
                "\n[capture] stopped at once; the files hold what was written\n";
            (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
            ::_exit(kExitIncomplete);
        }
        case StopAction::Nothing:
            break;
    }
    errno = saved_errno;
}

// A resized terminal wakes the main thread, which draws the status line to the new width at once.
extern "C" void on_resize(int) {
    const int saved_errno = errno;
    const char byte = 2;
    (void)!::write(wake_pipe[1], &byte, 1);
    errno = saved_errno;
}

}  // namespace

void install_stop_signals() {
    // pipe2 is Linux's; pipe and fcntl are everywhere. No thread runs a program yet, so nothing
    // can fork between the two steps.
    if (::pipe(wake_pipe) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    } else {
        for (int end : wake_pipe) {
            (void)::fcntl(end, F_SETFD, FD_CLOEXEC);
            (void)::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        }
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGCONT keeps its default action (the process goes on) and is only noted; SIGTSTP keeps
    // its own (the process stops).
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGCONT}) {
        sigaction(signal_number, &action, nullptr);
    }
    struct sigaction resize {};
    resize.sa_handler = on_resize;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, nullptr);
}

int received_stop_signal() {
    return table.first();
}

bool wait_for_stop_signal(std::chrono::milliseconds timeout) {
    if (received_stop_signal() != 0) return true;
    pollfd wake{wake_pipe[0], POLLIN, 0};
    // Without a pipe, poll only sleeps; the flag is still read afterwards.
    (void)::poll(wake_pipe[0] >= 0 ? &wake : nullptr, wake_pipe[0] >= 0 ? 1 : 0,
                 static_cast<int>(timeout.count()));
    // Emptied, so that a wake-up for a resize does not make every later wait return at once.
    char bytes[64];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
    return received_stop_signal() != 0;
}

}  // namespace capture::app
