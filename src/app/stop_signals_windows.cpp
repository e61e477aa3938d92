#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "app/options.hpp"
#include "app/stop_signals.hpp"

namespace capture::app {
namespace {

std::atomic<int> first_signal{0};
// Manual-reset: set by the first stop, it keeps waking the main thread.
HANDLE wake_event = nullptr;
// Windows ends the process soon after a close, logoff or shutdown event's handler returns (or
// after about 5 s if it does not): the handler holds on while the main thread finishes the files.
constexpr DWORD kCloseGraceMs = 4500;

// Windows has no SIGHUP: Ctrl-C and Ctrl-Break stop like SIGINT; a closing console window or an
// ending session like SIGTERM.
int signal_of(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
}

// Runs on a thread the system starts for each console event.
BOOL WINAPI on_console_event(DWORD event) {
    int expected = 0;
    if (first_signal.compare_exchange_strong(expected, signal_of(event))) {
        if (wake_event) SetEvent(wake_event);
        if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
            event == CTRL_SHUTDOWN_EVENT) {
            Sleep(kCloseGraceMs);
        }
        return TRUE;
    }
    constexpr char kLine[] = "\ncapture: stopped at once; the files hold what was written\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
    std::_Exit(kExitIncomplete);
}

}  // namespace

void install_stop_signals() {
    static_assert(std::atomic<int>::is_always_lock_free);
    wake_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

int received_stop_signal() {
    return first_signal.load();
}

bool wait_for_stop_signal(std::chrono::milliseconds timeout) {
    if (received_stop_signal() != 0) return true;
    // Without an event, this only sleeps; the flag is still read afterwards.
    const auto ms = static_cast<DWORD>(timeout.count());
    if (wake_event) {
        WaitForSingleObject(wake_event, ms);
    } else {
        Sleep(ms);
    }
    return received_stop_signal() != 0;
}

}  // namespace capture::app
