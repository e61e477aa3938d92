#include "app/stop_signals.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>

#include <cstdlib>

#include "app/options.hpp"
#endif

namespace capture::app {
namespace {

// Signal numbers as the table sees them; any distinct values will do.
constexpr int kInt = 2;
constexpr int kTerm = 15;
constexpr int kHup = 1;
constexpr int kCont = 18;

TEST(StopSignalTable, OnlyASecondInterruptOrTerminateStopsAtOnce) {
    using R = StopRequest;
    using A = StopAction;
    struct Step {
        StopRequest request;
        int number;
        StopAction action;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        int first;
    } cases[] = {
        {"one Ctrl-C", {{R::Interrupt, kInt, A::Finish}}, kInt},
        {"two Ctrl-C",
         {{R::Interrupt, kInt, A::Finish}, {R::Interrupt, kInt, A::StopAtOnce}},
         kInt},
        {"SIGTERM then SIGINT",
         {{R::Terminate, kTerm, A::Finish}, {R::Interrupt, kInt, A::StopAtOnce}},
         kTerm},
        // Closing a terminal: SIGHUP, often again, and SIGTERM from a shell going away.
        {"hang-ups",
         {{R::HangUp, kHup, A::Finish},
          {R::HangUp, kHup, A::Nothing},
          {R::HangUp, kHup, A::Nothing}},
         kHup},
        {"hang-up then SIGTERM",
         {{R::HangUp, kHup, A::Finish}, {R::Terminate, kTerm, A::Nothing}},
         kHup},
        {"hang-up, SIGTERM, SIGINT",
         {{R::HangUp, kHup, A::Finish},
          {R::Terminate, kTerm, A::Nothing},
          {R::Interrupt, kInt, A::StopAtOnce}},
         kHup},
        {"Ctrl-C then hang-up",
         {{R::Interrupt, kInt, A::Finish}, {R::HangUp, kHup, A::Nothing}},
         kInt},
        // Ctrl-Z and fg: no stop, and no step towards one.
        {"stop and continue",
         {{R::Continue, kCont, A::Nothing},
          {R::Continue, kCont, A::Nothing},
          {R::Interrupt, kInt, A::Finish}},
         kInt},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) {
        StopSignalTable table;
        for (const Step& step : c.steps) {
            EXPECT_EQ(table.on_signal(step.request, step.number), step.action) << c.name;
        }
        EXPECT_EQ(table.first(), c.first) << c.name;
    }
    StopSignalTable table;
    (void)table.on_signal(StopRequest::Continue, kCont);
    EXPECT_EQ(table.continued(), 1u);
}

#ifndef _WIN32
// The real handlers, in a child process each: hang-ups leave the recording to finish; a second
// Ctrl-C ends the process at once with its line.
TEST(StopSignalsDeathTest, HangUpsAndStopContinueNeverStopAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            install_stop_signals();
            for (int signal_number : {SIGHUP, SIGHUP, SIGCONT, SIGTERM}) std::raise(signal_number);
            std::_Exit(received_stop_signal() == SIGHUP &&
                               wait_for_stop_signal(std::chrono::milliseconds(0))
                           ? 0
                           : 3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            install_stop_signals();
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::_Exit(0);
        },
        testing::ExitedWithCode(kExitIncomplete), "stopped at once");
}
#endif

}  // namespace
}  // namespace capture::app
