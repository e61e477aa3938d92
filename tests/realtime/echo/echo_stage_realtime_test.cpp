#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "capture/echo/echo_stage.hpp"
#include "realtime/alloc_counter.hpp"
#include "unit/echo/echo_signals.hpp"

namespace capture::echo {
namespace {

// The mixer's passes through the canceller once it runs: reference in, microphone through, the
// delay found and the engine moved to it, an echo that comes and goes, the engine's filter learnt
// and its suppressor changed, a near end talking over the echo at the end (the filter held).
// Nothing allocates (a reset may: it is not part of this).
TEST(EchoStageRealtime, PassesAllocateNothing) {
    if (!echo_library_available(default_echo_library())) GTEST_SKIP() << "no canceller";
    constexpr std::uint32_t rate = 16000;
    auto stage = EchoStage::create(rate);
    ASSERT_TRUE(stage) << stage.error();
    std::vector<float> ref(rate / 10), pass;
    pass.reserve(rate);
    const std::vector<float> played = test::babble(rate * 12, rate, 7);
    const std::size_t delay = rate / 10;
    std::vector<float> heard = test::echo_of(played, delay);
    const std::vector<float> near = test::babble(rate * 4, rate, 8, 0.12f);
    for (std::size_t i = 0; i < near.size(); ++i) heard[rate * 8 + i] += near[i];
    const auto step = [&](std::size_t at) {
        stage->push_reference(std::span<const float>(played).subspan(at, rate / 10));
        pass.clear();
        for (std::size_t i = 0; i < rate / 10; ++i) {
            pass.push_back(heard[at + i]);
        }
        stage->process(pass, false);
    };
    // Until the delay is found and the engine moved there (its one reset); its learning after
    // that is measured.
    std::size_t at = 0;
    for (; at < rate * 4 && !stage->report().delay_ms; at += rate / 10) step(at);
    ASSERT_TRUE(stage->report().delay_ms);

    capture::test::AllocationScope scope;
    for (; at + rate / 10 <= played.size(); at += rate / 10) step(at);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace capture::echo
