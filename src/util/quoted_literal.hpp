#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace capture {

// `text` as a double-quoted literal: \" \\ \n \r \t and \0 as backslash escapes, every other
// control character (C0, DEL, C1) as \u{hex} in lower case without padding, e.g. \u{1b}; all
// other bytes unchanged. Pure.
std::string quoted_literal(std::string_view text);

// `text`, which may come from a sound server or a device, made harmless for a terminal: control
// characters escaped as quoted_literal does (\n \r \t \0, others as \u{hex}; ESC among them)
// but without quotes and with quotes and backslashes as they are, and each invalid UTF-8 sequence
// (stray, truncated, overlong, surrogate, beyond U+10FFFF) as U+FFFD. With `max_chars` > 0, at
// most that many characters (code points) come out, the last one "…" when the text was cut.
// Pure.
std::string terminal_text(std::string_view text, std::size_t max_chars = 0);

}  // namespace capture
