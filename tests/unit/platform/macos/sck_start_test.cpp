#include "platform/macos/portable/sck_start.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace capture::system {
namespace {

TEST(SckStart, RestartPicksAFreshDisplay) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> displays;
        std::optional<std::uint32_t> previous;
        std::optional<std::size_t> chosen;
    };
    const Case cases[] = {
        {"first start", {5, 3}, std::nullopt, 0},
        {"restart, its display still there", {3, 7, 9}, 7, 1},
        // The display the stream had was unplugged: one of the current ones, never the old id.
        {"restart, its display gone", {3, 5}, 7, 0},
        {"restart, another display in its place", {9}, 7, 0},
        {"no display", {}, std::nullopt, std::nullopt},
        {"restart, no display left", {}, 7, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chosen_display(c.displays, c.previous), c.chosen) << c.what;
    }
}

TEST(SckStart, SettingIsNamedAsTheRunningMacOSNamesIt) {
    const std::string_view before = "System Settings > Privacy & Security > Screen Recording";
    const std::string_view renamed =
        "System Settings > Privacy & Security > Screen & System Audio Recording";
    for (auto [major, setting] :
         {std::pair{13, before}, {14, before}, {15, renamed}, {26, renamed}}) {
        EXPECT_EQ(screen_recording_setting(major), setting) << "macOS " << major;
    }
}

struct CountingAccess final : ScreenAccess {
    bool granted = false;
    int preflights = 0;
    int requests = 0;
    bool preflight() override {
        ++preflights;
        return granted;
    }
    void request() override { ++requests; }
};

TEST(SckStart, WithoutAccessTheSystemIsAskedOnceAndTheStartFails) {
    struct Case {
        bool granted;
        int major;
        std::optional<std::string> refusal;
        int requests;
    };
    const Case cases[] = {
        {true, 14, std::nullopt, 0},
        {true, 15, std::nullopt, 0},
        {false, 14,
         "screen recording access is not granted: allow it for this program (or the terminal "
         "that runs it) in System Settings > Privacy & Security > Screen Recording, then quit "
         "and reopen the terminal and start again",
         1},
        {false, 15,
         "screen recording access is not granted: allow it for this program (or the terminal "
         "that runs it) in System Settings > Privacy & Security > Screen & System Audio "
         "Recording, then quit and reopen the terminal and start again",
         1},
    };
    for (const Case& c : cases) {
        CountingAccess access;
        access.granted = c.granted;
        EXPECT_EQ(screen_access_refusal(access, c.major), c.refusal)
            << (c.granted ? "granted" : "refused") << " on macOS " << c.major;
        EXPECT_EQ(access.preflights, 1);
        EXPECT_EQ(access.requests, c.requests);
    }
}

}  // namespace
}  // namespace capture::system
