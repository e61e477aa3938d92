#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace capture::app {

struct TrackStatus {
    bool recorded = false;
    float rms = 0.0f;   // linear
    float peak = 0.0f;  // linear
};

struct StatusInfo {
    std::chrono::milliseconds elapsed{0};
    TrackStatus mic;
    TrackStatus sys;
    std::uint64_t dropped = 0;
    std::string warning;  // the latest one, empty when none
};

// Width of a level meter: one cell per 6 dB from -60 dBFS, so that the whole line fits 80
// columns.
inline constexpr std::size_t kMeterCells = 10;

// "-12.3" for a linear 0.242, "-inf" for 0; one decimal, sign for values above full scale.
std::string dbfs_text(float linear);

// "[######....]": the cells up to the RMS level in dBFS, -60 dBFS empty, 0 dBFS full.
std::string level_meter(float rms);

// One status line: elapsed time, each recorded track's RMS meter and peak, dropped samples and
// the latest warning, e.g.
// "00:01:05  mic [######....] -6.0 dBFS  sys [..........] -inf dBFS  dropped 0  ! <warning>",
// cut to `width` characters (no cut when 0).
std::string status_line(const StatusInfo& info, std::size_t width = 0);

// "HH:MM:SS".
std::string clock_text(std::chrono::milliseconds elapsed);

}  // namespace capture::app
