#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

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
std::string level_meter(float rms, std::size_t cells = kMeterCells);

// Columns `text` takes on a terminal: one per UTF-8 character.
std::size_t display_width(std::string_view text);

// One status line: elapsed time, each recorded track's RMS meter and peak, dropped samples and
// the latest warning, e.g.
// "00:01:05  mic [######....] -6.0 dBFS  sys [..........] -inf dBFS  dropped 0  ! <warning>",
// fitted to `width` columns (no limit when 0): the warning is shortened first, then the peaks, a
// meter's cells, the word "dropped" (and the count while it is 0) and the meters give way; the
// elapsed time always stays.
std::string status_line(const StatusInfo& info, std::size_t width = 0);

// "HH:MM:SS".
std::string clock_text(std::chrono::milliseconds elapsed);

// A length as given, to the millisecond: "00:00:02" for 2 s, "00:00:02.5" for 2.5 s,
// "00:01:30.125" for 90.125 s.
std::string length_text(std::chrono::milliseconds length);

// Message lines and the live status line on one stream (standard error). A line printed while
// the status line is drawn clears it first and draws it again below, so that no message is ever
// drawn into it. Any thread: lines come from the library's threads as well.
class StatusTerminal {
  public:
    explicit StatusTerminal(std::FILE* out) : out_(out) {}

    // Draws `status` (one line, no newline) in place of the one drawn before.
    void draw(const std::string& status);
    // Prints `line` and a newline, then the status line again if one was drawn.
    void print(std::string_view line);
    // Takes the status line away until the next draw().
    void clear();

  private:
    void write(const std::string& text);

    std::mutex mutex_;
    std::FILE* out_;
    std::string drawn_;  // the status line on the screen; empty when none
};

}  // namespace capture::app
