#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "capture/echo/echo_stage.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture::echo {
namespace {

// The mixer's passes through the canceller once it runs: reference in, microphone through, the
// delay found and the engine moved to it, an echo that comes and goes. Nothing allocates (a
// reset may: it is not part of this).
TEST(EchoStageRealtime, PassesAllocateNothing) {
    if (!echo_library_available(default_echo_library())) GTEST_SKIP() << "no canceller";
    constexpr std::uint32_t rate = 16000;
    auto stage = EchoStage::create(rate);
    ASSERT_TRUE(stage) << stage.error();
    std::vector<float> ref(rate / 10), pass;
    pass.reserve(rate);
    std::uint32_t state = 1;
    std::vector<float> played(rate * 12);
    for (std::size_t i = 0; i < played.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        played[i] = (i / (rate / 4)) % 3 == 0 ? 0.0f : 0.2f * noise;  // bursts and pauses
    }
    const std::size_t delay = rate / 10;
    const auto step = [&](std::size_t at) {
        stage->push_reference(std::span<const float>(played).subspan(at, rate / 10));
        pass.clear();
        for (std::size_t i = 0; i < rate / 10; ++i) {
            pass.push_back(at + i >= delay ? 0.3f * played[at + i - delay] : 0.0f);
        }
        stage->process(pass, false);
    };
    // Until the delay is found and the engine moved there (its one reset).
    std::size_t at = 0;
    for (; at < rate * 4; at += rate / 10) step(at);
    ASSERT_TRUE(stage->report().delay_ms);

    test::AllocationScope scope;
    for (; at + rate / 10 <= played.size(); at += rate / 10) step(at);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace capture::echo
