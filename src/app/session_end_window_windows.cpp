#include <utility>

#include "app/session_end_window.hpp"

namespace capture::app {
namespace {

constexpr wchar_t kClassName[] = L"capture.session-end";

struct OwnedEvent {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OwnedEvent() = default;
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    ~OwnedEvent() {
        if (handle) CloseHandle(handle);
    }
};

}  // namespace

SessionEndWindow::SessionEndWindow(std::function<void()> on_end, std::chrono::milliseconds grace)
    : on_end_(std::move(on_end)), grace_(grace) {}

std::unique_ptr<SessionEndWindow> SessionEndWindow::start(std::function<void()> on_end,
                                                          std::chrono::milliseconds grace) {
    OwnedEvent ready;
    if (!ready.handle) return nullptr;
    std::unique_ptr<SessionEndWindow> self(new SessionEndWindow(std::move(on_end), grace));
    SessionEndWindow* raw = self.get();
    HANDLE signal = ready.handle;
    self->thread_ = std::thread([raw, signal] { raw->run(signal); });
    // The thread sets the event whatever happens; without a window it has ended.
    WaitForSingleObject(ready.handle, INFINITE);
    if (!self->window_) return nullptr;
    return self;
}

SessionEndWindow::~SessionEndWindow() {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
}

void SessionEndWindow::run(HANDLE ready) noexcept {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &SessionEndWindow::procedure;
    type.hInstance = instance;
    type.lpszClassName = kClassName;
    // A class registered already (a second window in one process) serves as well.
    const bool registered = RegisterClassExW(&type) != 0;
    if (!registered && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        SetEvent(ready);
        return;
    }
    // Never shown; a tool window stays off the taskbar should anything show it.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"capture", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, this);
    // Without a display (Wine with no graphics driver) only a message-only window can be made: it
    // still hears what is sent to it, though no broadcast.
    if (!window_) {
        window_ = CreateWindowExW(0, kClassName, L"capture", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, this);
    }
    SetEvent(ready);
    if (!window_) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (registered) UnregisterClassW(kClassName, instance);
}

LRESULT CALLBACK SessionEndWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<SessionEndWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_QUERYENDSESSION:
            // The recording starts finishing now, and the session may end: nothing is refused.
            if (self && self->on_end_) self->on_end_();
            return TRUE;
        case WM_ENDSESSION:
            // FALSE: the ending was called off. The stop asked for already stands.
            if (w && self) {
                if (self->on_end_) self->on_end_();
                Sleep(static_cast<DWORD>(self->grace_.count()));
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, w, l);
    }
}

}  // namespace capture::app
