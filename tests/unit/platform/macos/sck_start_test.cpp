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

}  // namespace
}  // namespace capture::system
