#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/status_line.hpp"

namespace capture::app {

// How often --progress prints its line.
inline constexpr std::chrono::seconds kProgressInterval{10};

// The status line's figures, and how many warnings came so far.
struct ProgressInfo : StatusInfo {
    std::uint64_t warnings = 0;  // warnings so far, both tracks
};

// One plain line for a log, with no meter and no escape sequences, e.g.
// "[capture] 00:00:10 mic -23.1 dBFS (peak -12.0) sys -inf dBFS (peak -inf) dropped 0
// warnings 1: the microphone delivers only silence: ..." (one line; tracks not recorded left
// out, the warning's text only while one holds).
std::string progress_line(const ProgressInfo& info);

}  // namespace capture::app
