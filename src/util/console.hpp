#pragma once

#include <functional>
#include <string_view>

namespace capture {

// Writes `line`, made harmless for a terminal (terminal_text: control characters escaped,
// invalid UTF-8 replaced; no length limit), and a newline to standard error in one write, so lines
// from different threads never interleave; or hands that text to the sink set with set_line_sink.
// Any thread; not real-time safe (a system call; may allocate; waits while the sink is being
// replaced).
void print_line(std::string_view line);

// Where print_line sends its lines from now on; empty: standard error. Waits until no line is
// being handed to the sink it replaces. Behind the public capture::set_log_sink.
void set_line_sink(std::function<void(std::string_view)> sink);

}  // namespace capture
