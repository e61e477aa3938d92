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
    // Narrower than the least it shows: cut, the elapsed time first.
    EXPECT_EQ(status_line(info, 20), "01:02:03  mic  drop ");
}

// At every width the line fits without wrapping and keeps the elapsed time; what gives way goes
// least important first.
TEST(StatusLine, FitsEveryWidthFrom30To200) {
    StatusInfo info;
    info.elapsed = std::chrono::milliseconds(3'723'900);
    info.mic = {true, 0.1f, 0.5f};
    info.sys = {true, 1.0f, 1.0f};
    info.dropped = 0;
    const std::string warnings[] = {
        "", "system audio: nothing delivered for 2 s — is the output suspended? ✓ ünïcödé ……"};
    for (const std::string& warning : warnings) {
        info.warning = warning;
        std::size_t previous = 0;
        for (std::size_t terminal = 30; terminal <= 200; ++terminal) {
            const std::string line = status_line(info, terminal - 1);
            const std::size_t columns = display_width(line);
            EXPECT_LE(columns, terminal - 1) << terminal << ": " << line;
            EXPECT_TRUE(line.starts_with("01:02:03")) << terminal << ": " << line;
            EXPECT_GE(columns, previous) << terminal << ": a wider terminal shows less";
            previous = columns;
            // Invalid UTF-8 would be a cut inside a character.
            EXPECT_EQ(line.find("\xE2\x80\xA6\xA6"), std::string::npos) << line;
        }
    }
    struct Case {
        std::size_t width;
        std::string line;
    };
    info.warning = "the microphone delivers only silence";
    const Case cases[] = {
        {200,
         "01:02:03  mic [######....] -6.0 dBFS  sys [##########] 0.0 dBFS  dropped 0  ! the "
         "microphone delivers only silence"},
        // The warning keeps a readable part; the peaks, then a meter's cells, give way first.
        {90,
         "01:02:03  mic [######....]  sys [##########]  dropped 0  ! the microphone delivers "
         "only s…"},
        {79, "01:02:03  mic [######....]  sys [##########]  dropped 0  ! the microphone deli…"},
        {60, "01:02:03  mic [###..]  sys [#####]  ! the microphone delive…"},
        {45, "01:02:03  mic  sys  ! the microphone deliver…"},
        {35, "01:02:03  mic  sys  ! the micropho…"},
        {29, "01:02:03  mic  sys"},
    };
    for (const Case& c : cases) EXPECT_EQ(status_line(info, c.width), c.line) << c.width;
    info.warning.clear();
    EXPECT_EQ(status_line(info, 45), "01:02:03  mic [###..]  sys [#####]  dropped 0");
    EXPECT_EQ(status_line(info, 35), "01:02:03  mic [###..]  sys [#####]");
    info.dropped = 12;
    EXPECT_EQ(status_line(info, 29), "01:02:03  mic  sys  drop 12");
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
