#pragma once

// Windows only. A console program that loads user32 is not sent CTRL_LOGOFF_EVENT or
// CTRL_SHUTDOWN_EVENT (those go to services): a logoff or shutdown reaches it only as
// WM_QUERYENDSESSION and WM_ENDSESSION, sent to its top-level windows. This keeps a hidden one,
// never shown, on a thread of its own that pumps its messages. It is a top-level window and not
// a message-only one because message-only windows are not sent broadcasts such as these (where
// no top-level window can be made, a message-only one stands in).

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace capture::app {

class SessionEndWindow {
  public:
    // `on_end` runs on the window's thread when the session is about to end (asked, or ending
    // for sure); it may run more than once for one ending. After an ending for sure the thread
    // holds on for `grace` before answering: Windows may end the process once the answer comes.
    // Null when the window cannot be made.
    static std::unique_ptr<SessionEndWindow> start(std::function<void()> on_end,
                                                   std::chrono::milliseconds grace);

    // Closes the window and joins its thread.
    ~SessionEndWindow();
    SessionEndWindow(const SessionEndWindow&) = delete;
    SessionEndWindow& operator=(const SessionEndWindow&) = delete;

    HWND handle() const noexcept { return window_; }

  private:
    SessionEndWindow(std::function<void()> on_end, std::chrono::milliseconds grace);
    void run(HANDLE ready) noexcept;
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);

    std::function<void()> on_end_;
    std::chrono::milliseconds grace_;
    HWND window_ = nullptr;  // written by the thread before `ready` is set
    std::thread thread_;
};

}  // namespace capture::app
