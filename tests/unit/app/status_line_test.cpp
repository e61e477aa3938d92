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

// The start line announces the length as it was given, never rounded down to whole seconds.
TEST(StatusLine, LengthKeepsItsFraction) {
    struct Case {
        long long ms;
        const char* text;
    };
    for (const Case c : {Case{2'000, "00:00:02"},
                         {2'500, "00:00:02.5"},
                         {500, "00:00:00.5"},
                         {1, "00:00:00.001"},
                         {90'125, "00:01:30.125"},
                         {3'600'050, "01:00:00.05"},
                         {86'400'000, "24:00:00"}}) {
        EXPECT_EQ(length_text(std::chrono::milliseconds(c.ms)), c.text) << c.ms;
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

namespace capture::app {
namespace {

std::string written(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

// A message never lands inside the status line: it is cleared first and drawn again below the
// message; without a status line, a message is just its line.
TEST(StatusTerminal, MessagesClearTheStatusLineAndDrawItAgain) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    StatusTerminal terminal(out);
    terminal.print("before");
    terminal.draw("00:00:01  dropped 0");
    terminal.print("[capture] warning: disk full: mic file stopped at 2.4 s");
    terminal.draw("00:00:02  dropped 0");
    terminal.clear();
    terminal.print("after");
    EXPECT_EQ(written(out),
              "before\n"
              "\r\x1b[K00:00:01  dropped 0"
              "\r\x1b[K[capture] warning: disk full: mic file stopped at 2.4 s\n"
              "00:00:01  dropped 0"
              "\r\x1b[K00:00:02  dropped 0"
              "\r\x1b[K"
              "after\n");
    std::fclose(out);
}

}  // namespace
}  // namespace capture::app
