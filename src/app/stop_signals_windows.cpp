#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "app/options.hpp"
#include "app/session_end_window.hpp"
#include "app/stop_signals.hpp"

namespace capture::app {
namespace {

StopSignalTable table;
// Manual-reset: set by the first stop, it keeps waking the main thread.
HANDLE wake_event = nullptr;
// Windows ends the process soon after a close, logoff or shutdown event's handler returns (or
// after about 5 s if it does not): the handler holds on while the main thread finishes the files.
constexpr DWORD kCloseGraceMs = 4500;

// Windows has no SIGHUP: Ctrl-C and Ctrl-Break stop like SIGINT; a closing console window is the
// hang-up (it finishes, and never stops at once); an ending session stops like SIGTERM.
StopRequest request_of(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return StopRequest::Interrupt;
        case CTRL_CLOSE_EVENT:
            return StopRequest::HangUp;
        default:
            return StopRequest::Terminate;
    }
}

int signal_of(StopRequest request) {
    return request == StopRequest::Interrupt ? SIGINT : SIGTERM;
}

// Runs on a thread the system starts for each console event.
BOOL WINAPI on_console_event(DWORD event) {
    const StopRequest request = request_of(event);
    const StopAction action = table.on_signal(request, signal_of(request));
    if (action != StopAction::StopAtOnce) {
        if (action == StopAction::Finish && wake_event) SetEvent(wake_event);
        if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
            event == CTRL_SHUTDOWN_EVENT) {
            Sleep(kCloseGraceMs);
        }
        return TRUE;
    }
    constexpr char kLine[] = "\n[capture] stopped at once; the files hold what was written\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
    std::_Exit(kExitIncomplete);
}

// A logoff or shutdown, as the session-end window hears it: finished like a hang-up, and never a
// reason to stop at once however often it is said (the window hears each ending twice).
void on_session_end() {
    if (table.on_signal(StopRequest::HangUp, SIGTERM) == StopAction::Finish && wake_event) {
        SetEvent(wake_event);
    }
}

}  // namespace

void install_stop_signals() {
    wake_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // Kept to the process's end and never joined: at a shutdown its thread may be holding on for
    // the files while the main thread returns, and exiting must not wait for that.
    static SessionEndWindow* const window =
        SessionEndWindow::start(on_session_end, std::chrono::milliseconds(kCloseGraceMs)).release();
    (void)window;
}

int received_stop_signal() {
    return table.first();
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
