#include "app/status_line.hpp"

#include <gtest/gtest.h>

namespace capture::app {
namespace {

TEST(StatusLine, DecibelsFullScale) {
    struct Case {
        float linear;
        const char* text;
    };
    // Decibels are 20 * log10(linear): 0.5 gives -6.02, shown as -6.0. 0.9999 rounds to zero and
    // must not read "-0.0"; zero and negative input have no logarithm and read "-inf".
    for (const Case c : {Case{1.0f, "0.0"},
                         {0.5f, "-6.0"},
                         {0.1f, "-20.0"},
                         {0.001f, "-60.0"},
                         {0.9999f, "0.0"},
                         {2.0f, "+6.0"},
                         {0.0f, "-inf"},
                         {-0.5f, "-inf"}}) {
        EXPECT_EQ(dbfs_text(c.linear), c.text) << c.linear;
    }
}

TEST(StatusLine, MeterFillsThreeDecibelsPerCell) {
    struct Case {
        float rms;
        std::size_t cells;
    };
    for (const Case c : {Case{0.0f, 0},
                         {0.0005f, 0},
                         {0.001f, 0},
                         {0.0015f, 1},
                         {0.1f, 13},
                         {0.5f, 17},
                         {1.0f, 20},
                         {4.0f, 20}}) {
        const std::string meter = level_meter(c.rms);
        ASSERT_EQ(meter.size(), kMeterCells + 2) << c.rms;
        EXPECT_EQ(meter.find('.') == std::string::npos ? kMeterCells : meter.find('.') - 1, c.cells)
            << c.rms << " " << meter;
    }
}

TEST(StatusLine, ShowsElapsedLevelsDroppedAndWarning) {
    StatusInfo info;
    info.elapsed = std::chrono::milliseconds(3'723'900);
    info.duration = std::chrono::hours(2);
    info.mic = {true, 0.1f, 0.5f};
    info.sys = {true, 0.0f, 0.0f};
    info.dropped = 480;
    info.warning = "the microphone delivers only silence: muted, or no permission to record?";
    EXPECT_EQ(status_line(info),
              "01:02:03/02:00:00  mic [#############.......] peak -6.0 dBFS  "
              "sys [....................] peak -inf dBFS  dropped 480  ! " +
                  info.warning);

    info.duration.reset();
    info.sys.recorded = false;
    info.warning.clear();
    EXPECT_EQ(status_line(info),
              "01:02:03  mic [#############.......] peak -6.0 dBFS  dropped 480");
    EXPECT_EQ(status_line(info, 20), "01:02:03  mic [#####");
}

}  // namespace
}  // namespace capture::app
