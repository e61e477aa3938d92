// The hidden window that hears a logoff or shutdown, driven by posted messages.

#include "app/session_end_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace capture::app {
namespace {

using namespace std::chrono_literals;

TEST(SessionEndWindow, AnEndingSessionAsksForTheStopAndACalledOffOneDoesNot) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM w;
        int stops;
    };
    const Case cases[] = {
        {"asked", WM_QUERYENDSESSION, 0, 1},
        {"ending", WM_ENDSESSION, TRUE, 1},
        {"called off", WM_ENDSESSION, FALSE, 0},
    };
    for (const Case& c : cases) {
        auto stops = std::make_shared<std::atomic<int>>(0);
        auto window = SessionEndWindow::start([stops] { ++*stops; }, 10ms);
        ASSERT_TRUE(window) << c.name;
        ASSERT_NE(window->handle(), nullptr) << c.name;
        // Sent, as Windows sends them: once the call returns, the window has handled it.
        SendMessageW(window->handle(), c.message, c.w, 0);
        EXPECT_EQ(stops->load(), c.stops) << c.name;
        window.reset();  // joins the window's thread
        EXPECT_EQ(stops->load(), c.stops) << c.name;
    }
}

}  // namespace
}  // namespace capture::app
