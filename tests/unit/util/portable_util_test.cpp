#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "util/move_only_function.hpp"
#include "util/shortest_decimal.hpp"

namespace capture {
namespace {

// The reference: what the library's own to_chars writes on this machine.
std::string reference(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

TEST(ShortestDecimal, WritesWhatToCharsWritesForRatesLengthsAndEdgeValues) {
    const double cases[] = {0.0,
                            -0.0,
                            1.0,
                            2.5,
                            0.5,
                            30.0,
                            44100.0,
                            48000.0,
                            44056.,
                            44099.99,
                            16000.0,
                            1e-7,
                            1e+22,
                            100000.0,
                            123456.,
                            0.001,
                            0.0001,
                            0.00001,
                            1.0 / 3.0,
                            -2.75,
                            1e300,
                            5e-324,
                            1e21,
                            12345678901234567890.0,
                            9007199254740993.0};
    for (double value : cases) EXPECT_EQ(shortest_decimal(value), reference(value)) << value;
}

TEST(ShortestDecimal, AgreesWithToCharsOnRandomDoublesOfEveryMagnitude) {
    std::mt19937_64 bits(20270102);
    for (int i = 0; i < 20000; ++i) {
        double value;
        const std::uint64_t word = bits();
        std::memcpy(&value, &word, sizeof value);
        if (!std::isfinite(value)) continue;
        ASSERT_EQ(shortest_decimal(value), reference(value)) << i;
    }
    std::uniform_real_distribution<double> seconds(0.0, 90000.0);
    for (int i = 0; i < 20000; ++i) {
        const double value = seconds(bits);
        ASSERT_EQ(shortest_decimal(value), reference(value)) << value;
    }
}

TEST(MoveOnlyFunction, OwnsMoveOnlyStateAndRunsOnAThreadOnce) {
    std::promise<int> promise;
    auto result = promise.get_future();
    auto owned = std::make_unique<int>(7);
    MoveOnlyFunction<void()> body = [promise = std::move(promise),
                                     owned = std::move(owned)]() mutable {
        promise.set_value(*owned);
    };
    EXPECT_TRUE(body);
    MoveOnlyFunction<void()> moved = std::move(body);
    EXPECT_FALSE(body);  // NOLINT(bugprone-use-after-move): a moved-from function is empty
    std::thread(std::move(moved)).join();
    EXPECT_EQ(result.get(), 7);
}

TEST(MoveOnlyFunction, PassesArgumentsAndReturnsTheResult) {
    MoveOnlyFunction<std::string(std::string, int)> join = [](std::string text, int n) {
        return text + std::to_string(n);
    };
    EXPECT_EQ(join("rate ", 44100), "rate 44100");
}

}  // namespace
}  // namespace capture
