/*
 * Notes the first stop signal in an atomic for the program to read and ends the process on the
 * next one.
 */
#include "app/stop_signals.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "app/options.hpp"

namespace capture::app {
namespace {

std::atomic<int> first_signal{0};

extern "C" void on_stop_signal(int signal_number) {
    int expected = 0;
    // The exchange succeeds only while the value is 0, so exactly one signal is kept. The branch
    // uses write and _exit because both may be called in a handler.
    if (!first_signal.compare_exchange_strong(expected, signal_number)) {
        constexpr char kLine[] = "\ncapture: stopped at once; the files hold what was written\n";
        (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
        ::_exit(kExitIncomplete);
    }
}

}  // namespace

void install_stop_signals() {
    static_assert(std::atomic<int>::is_always_lock_free);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int received_stop_signal() {
    return first_signal.load();
}

}  // namespace capture::app
