#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace capture::app {

// A recording length as people write it: seconds ("90", "2.5"), units ("1m30s", "2h", "1h5m",
// "45s") or a clock ("1:30" is minutes:seconds, "1:30:00" hours:minutes:seconds). It must be
// more than zero and at most 24 hours. The error says what is wrong, for a usage message.
std::expected<std::chrono::milliseconds, std::string> parse_duration(std::string_view text);

}  // namespace capture::app
