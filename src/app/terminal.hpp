#pragma once

#include <cstddef>

namespace capture::app {

// Whether standard error is a terminal that can show the redrawn status line (on Windows: a
// console, switched to escape-sequence processing here). Main thread.
bool status_line_possible();

// Columns the status line may use on standard error's terminal: one less than its width, so the
// cursor never wraps; 79 when the width is unknown.
std::size_t terminal_width();

}  // namespace capture::app
