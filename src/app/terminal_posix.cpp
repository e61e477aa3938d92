/*
 * Asks the system about standard error; a failed size query, or one reporting 0 or 1 columns,
 * gives 79.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/terminal.hpp"

namespace capture::app {

bool status_line_possible() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
        return size.ws_col - 1u;
    }
    return 79;
}

}  // namespace capture::app
