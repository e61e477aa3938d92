#include <windows.h>

#include "app/terminal.hpp"

namespace capture::app {

bool status_line_possible() {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(err, &mode)) return false;  // a file or a pipe
    // The status line is redrawn with "\r\x1b[K", which older consoles print as it is.
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t terminal_width() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 1) return static_cast<std::size_t>(columns - 1);
    }
    return 79;
}

}  // namespace capture::app
