#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "app/options.hpp"
#include "app/stop_signals.hpp"

namespace capture::app {
namespace {

std::atomic<int> first_signal{0};
// The handler writes a byte here to wake the main thread, whichever thread the signal hit.
int wake_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int signal_number) {
    int expected = 0;
    if (first_signal.compare_exchange_strong(expected, signal_number)) {
        const char byte = 1;
        (void)!::write(wake_pipe[1], &byte, 1);
    } else {
        constexpr char kLine[] = "\ncapture: stopped at once; the files hold what was written\n";
        (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
        ::_exit(kExitIncomplete);
    }
}

}  // namespace

void install_stop_signals() {
    static_assert(std::atomic<int>::is_always_lock_free);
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
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int received_stop_signal() {
    return first_signal.load();
}

bool wait_for_stop_signal(std::chrono::milliseconds timeout) {
    if (received_stop_signal() != 0) return true;
    pollfd wake{wake_pipe[0], POLLIN, 0};
    // Without a pipe, poll only sleeps; the flag is still read afterwards.
    (void)::poll(wake_pipe[0] >= 0 ? &wake : nullptr, wake_pipe[0] >= 0 ? 1 : 0,
                 static_cast<int>(timeout.count()));
    return received_stop_signal() != 0;
}

}  // namespace capture::app
