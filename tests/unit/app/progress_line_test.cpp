#include "app/progress_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace capture::app {
namespace {

// Built field by field: GCC 12 takes the nested aggregate's string for uninitialised in a
// Release build.
ProgressInfo progress(std::chrono::milliseconds elapsed, TrackStatus mic, TrackStatus sys,
                      std::uint64_t dropped, std::string warning, std::uint64_t warnings) {
    ProgressInfo info;
    info.elapsed = elapsed;
    info.mic = mic;
    info.sys = sys;
    info.dropped = dropped;
    info.warning = std::move(warning);
    info.warnings = warnings;
    return info;
}

TEST(ProgressLine, PlainLineForALog) {
    struct Case {
        ProgressInfo info;
        std::string line;
    };
    const Case cases[] = {
        {progress(std::chrono::seconds(10), {true, 0.5f, 1.0f}, {true, 0.0f, 0.0f}, 0, "", 0),
         "[capture] 00:00:10 mic -6.0 dBFS (peak 0.0) sys -inf dBFS (peak -inf) dropped 0 "
         "warnings 0"},
        {progress(std::chrono::seconds(3'600), {false, 0, 0}, {true, 0.1f, 0.2f}, 480,
                  "sys stalled", 2),
         "[capture] 01:00:00 sys -20.0 dBFS (peak -14.0) dropped 480 warnings 2: sys stalled"},
    };
    for (const Case& c : cases) {
        const std::string line = progress_line(c.info);
        EXPECT_EQ(line, c.line);
        // For a log: no escape sequence, no carriage return, no meter.
        EXPECT_EQ(line.find_first_of("\r\x1b#"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace capture::app
