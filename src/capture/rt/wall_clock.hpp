#pragma once

#include <chrono>
#include <cstdint>

namespace capture::system {

// Source of wall-clock time; replaceable so tests can set the time.
using WallClock = std::chrono::system_clock::time_point (*)();

inline std::chrono::system_clock::time_point system_wall_clock() {
    return std::chrono::system_clock::now();
}

// Milliseconds since the Unix epoch: whole seconds × 1000 plus sub-second nanoseconds ÷ 1,000,000,
// truncated; 0 for a time before the epoch. Pure; real-time safe.
std::uint64_t unix_millis(std::chrono::system_clock::time_point t) noexcept;

}  // namespace capture::system
