#include "platform/pulse/portable/server_clock_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace capture::platform {
namespace {

using namespace std::chrono_literals;
using Clock = ServerClockLine::Clock;

constexpr double kRate = 48000.0;
const Clock::time_point kStart = Clock::time_point(1000s);

// A server whose frame count reached 0 at kStart: each graph cycle of 1024 frames ends on the
// line, and an answer comes `late` after the end of the cycle it reports.
struct Server {
    ServerClockLine line{kRate};
    std::uint64_t cycles = 0;
    void answer(Clock::duration late, std::chrono::nanoseconds latency = 0ns) {
        ++cycles;
        const std::uint64_t written = cycles * 1024;
        const auto cycle_end = kStart + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(written / kRate));
        line.add(cycle_end + latency + late, latency, written);
    }
};

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(a - b).count();
}

TEST(ServerClockLine, PlacesFramesFromTheServersAnswersNotFromTheFragmentPattern) {
    Server server;
    EXPECT_TRUE(server.line.empty());
    server.answer(200us, 725us);
    EXPECT_FALSE(server.line.settled());
    server.answer(300us, 725us);
    server.answer(250us, 725us);
    ASSERT_TRUE(server.line.settled());
    // The frame count 1920 (a 40 ms fragment's end) was reached 40 ms after the start, whatever
    // the answers' cycles were; the source latency is taken out.
    EXPECT_NEAR(ms_between(server.line.reached(1920), kStart), 40.0, 0.3);
}

TEST(ServerClockLine, AnOddAnswerIsOutvotedByTheMedian) {
    Server server;
    server.answer(0us);
    server.answer(12ms);  // the server answered late: a busy machine
    server.answer(100us);
    for (int i = 0; i < 5; ++i) server.answer(150us);
    server.answer(-10ms);  // a stream's first cycles while the graph settles look early
    EXPECT_NEAR(ms_between(server.line.reached(48000), kStart + 1s), 0.15, 0.05);
}

TEST(ServerClockLine, FollowsADriftingDeviceThroughItsRecentAnswers) {
    // A device 500 ppm fast: its frames reach each count earlier than the nominal rate says.
    ServerClockLine line{kRate};
    for (std::uint64_t cycle = 1; cycle <= 3000; ++cycle) {
        const std::uint64_t written = cycle * 1024;
        const auto at = kStart + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(written / (kRate * 1.0005)));
        line.add(at + 100us, 0ns, written);
    }
    const std::uint64_t last = 3000 * 1024;
    const auto truth = kStart + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(last / (kRate * 1.0005)));
    // The answers' own 0.1 ms, and the median's age (7 cycles, 0.15 s) times the drift.
    EXPECT_NEAR(ms_between(line.reached(last), truth), 0.1, 0.1);
}

}  // namespace
}  // namespace capture::platform
