#include "app/progress_line.hpp"

#include <gtest/gtest.h>

namespace capture::app {
namespace {

TEST(ProgressLine, PlainLineForALog) {
    struct Case {
        ProgressInfo info;
        std::string line;
    };
    const Case cases[] = {
        {{{std::chrono::seconds(10), {true, 0.5f, 1.0f}, {true, 0.0f, 0.0f}, 0, ""}, 0},
         "[capture] 00:00:10 mic -6.0 dBFS (peak 0.0) sys -inf dBFS (peak -inf) dropped 0 "
         "warnings 0"},
        {{{std::chrono::seconds(3'600), {false, 0, 0}, {true, 0.1f, 0.2f}, 480, "sys stalled"}, 2},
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
