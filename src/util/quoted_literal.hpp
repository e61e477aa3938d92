#pragma once

#include <string>
#include <string_view>

namespace capture {

// `text` as a double-quoted literal: \" \\ \n \r \t and \0 as backslash escapes, every other
// control character (C0, DEL, C1) as \u{hex} in lower case without padding, e.g. \u{1b}; all
// other bytes unchanged. Pure.
std::string quoted_literal(std::string_view text);

}  // namespace capture
