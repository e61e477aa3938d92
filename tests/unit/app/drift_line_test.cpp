#include "app/drift_line.hpp"

#include <gtest/gtest.h>

namespace capture::app {
namespace {

TEST(DriftLine, SpeaksOnlyOfCorrectionsAndNotableClocks) {
    struct Case {
        TrackDrift drift;
        const char* line;
    };
    const Case cases[] = {
        {{}, ""},
        {{true, 12.0, 0, 0, 0.4, 12.0}, ""},
        {{true, -99.4, 0, 0}, ""},
        {{true, 302.4, 2, 1089, -1087.2, 309.6},
         "device clock 302 ppm fast; 1087 samples removed by a ratio of up to 310 ppm to hold "
         "the timeline"},
        {{true, -150.0, 0, 0}, "device clock 150 ppm slow; not corrected"},
        // Corrected before a reopen forgot the estimate.
        {{false, 0.0, 3, 1, 2.0, 20.0},
         "2 samples added by a ratio of up to 20 ppm to hold the timeline"},
    };
    for (const Case& c : cases) EXPECT_EQ(drift_line(c.drift), c.line) << c.line;
}

}  // namespace
}  // namespace capture::app
