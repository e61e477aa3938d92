#include "app/status_line.hpp"

#include <gtest/gtest.h>

namespace capture::app {
namespace {

TEST(StatusLine, DecibelsFullScale) {
    struct Case {
        float linear;
        const char* text;
    };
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

TEST(StatusLine, MeterFillsSixDecibelsPerCell) {
    struct Case {
        float rms;
        std::size_t cells;
    };
    for (const Case c : {Case{0.0f, 0},
                         {0.0005f, 0},
                         {0.001f, 0},
                         {0.0021f, 1},
                         {0.1f, 6},
                         {0.5f, 8},
                         {0.9f, 9},
                         {1.0f, 10},
                         {4.0f, 10}}) {
        const std::string meter = level_meter(c.rms);
        ASSERT_EQ(meter.size(), kMeterCells + 2) << c.rms;
        EXPECT_EQ(meter.find('.') == std::string::npos ? kMeterCells : meter.find('.') - 1, c.cells)
            << c.rms << " " << meter;
    }
}

TEST(StatusLine, ShowsElapsedLevelsDroppedAndWarning) {
    StatusInfo info;
    info.elapsed = std::chrono::milliseconds(3'723'900);
    info.mic = {true, 0.1f, 0.5f};
    info.sys = {true, 0.0f, 0.0f};
    info.dropped = 480;
    // Both tracks at their widest still fit an 80-column terminal.
    EXPECT_EQ(status_line(info),
              "01:02:03  mic [######....] -6.0 dBFS  sys [..........] -inf dBFS  dropped 480");
    EXPECT_LE(status_line(info).size(), 79u);

    info.warning = "the microphone delivers only silence: muted, or no permission to record?";
    info.sys.recorded = false;
    EXPECT_EQ(status_line(info),
              "01:02:03  mic [######....] -6.0 dBFS  dropped 480  ! " + info.warning);
    EXPECT_EQ(status_line(info, 20), "01:02:03  mic [#####");
}

}  // namespace
}  // namespace capture::app
