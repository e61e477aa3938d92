#pragma once

#include <string_view>

namespace capture {

// Writes `line` and a newline to standard error in one write, so lines from different threads
// never interleave. Any thread; not real-time safe (a system call; may allocate).
void print_line(std::string_view line);

}  // namespace capture
