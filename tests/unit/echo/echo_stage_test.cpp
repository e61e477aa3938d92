#include "capture/echo/echo_stage.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "unit/echo/echo_signals.hpp"

namespace capture::echo {
namespace {

using test::babble;
using test::echo_of;
using test::energy;

constexpr std::uint32_t kRate = 16000;

EchoStage make_stage() {
    auto stage = EchoStage::create(kRate);
    if (!stage) ADD_FAILURE() << stage.error();
    return std::move(*stage);
}

// Runs the stage as the mixer does, in passes of 100 ms with the reference pushed first, and
// returns the cancelled track. `reset_at`: a device change there.
std::vector<float> run(EchoStage& stage, const std::vector<float>& mic,
                       const std::vector<float>& ref, std::optional<std::size_t> reset_at = {}) {
    std::vector<float> out;
    std::vector<float> pass;
    pass.reserve(kRate);
    for (std::size_t i = 0; i < mic.size(); i += kRate / 10) {
        const std::size_t n = std::min<std::size_t>(kRate / 10, mic.size() - i);
        if (reset_at && *reset_at >= i && *reset_at < i + n) stage.reset_at(*reset_at);
        stage.push_reference(std::span<const float>(ref).subspan(i, n));
        pass.assign(mic.begin() + static_cast<std::ptrdiff_t>(i),
                    mic.begin() + static_cast<std::ptrdiff_t>(i + n));
        stage.process(pass, i + n == mic.size());
        out.insert(out.end(), pass.begin(), pass.end());
    }
    return out;
}

double reduction_db(const std::vector<float>& mic, const std::vector<float>& out, std::size_t from,
                    std::size_t to) {
    return 10.0 * std::log10(energy(mic, from, to) / energy(out, from, to));
}

class EchoStageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!echo_library_available(default_echo_library())) GTEST_SKIP() << "no canceller";
    }
};

// Without anything played the microphone comes out as it went in, sample for sample in place:
// the engine's own latency is taken out, and the track is as long as it was.
TEST_F(EchoStageTest, WithASilentReferenceTheMicrophoneStaysInPlace) {
    EchoStage stage = make_stage();
    const std::vector<float> voice = babble(kRate * 3, kRate, 7);
    const std::vector<float> silence(voice.size(), 0.0f);
    const std::vector<float> out = run(stage, voice, silence);
    ASSERT_EQ(out.size(), voice.size());
    double cross = 0.0, power = 0.0;
    for (std::size_t i = 0; i < voice.size(); ++i) {
        cross += static_cast<double>(out[i]) * voice[i];
        power += static_cast<double>(voice[i]) * voice[i];
    }
    // In place and at its level: a shift of even one sample of this noise would lose most of it.
    EXPECT_NEAR(cross / power, 1.0, 0.1);
    EXPECT_FALSE(stage.report().erle_db);
}

// The microphone waits for the system track to catch up, up to half a second, then goes on
// with silence for the reference it lacks.
TEST_F(EchoStageTest, MicrophoneWaitsForTheReferenceThenGoesOn) {
    EchoStage stage = make_stage();
    std::vector<float> pass(kRate / 5, 0.1f);
    stage.process(pass, false);
    EXPECT_TRUE(pass.empty());
    EXPECT_EQ(stage.waiting(), kRate / 5);

    std::vector<float> reference(kRate / 10, 0.0f);
    stage.push_reference(reference);
    pass.assign(kRate / 5, 0.1f);
    stage.process(pass, false);
    // What has its reference is handed on (less the engine's latency).
    EXPECT_GT(pass.size(), kRate / 10 - stage.latency() - kRate / 100);

    pass.assign(kRate, 0.1f);
    stage.process(pass, false);
    EXPECT_LE(stage.waiting(), kRate / 2 + kRate / 100 + stage.latency());

    pass.clear();
    stage.process(pass, true);
    EXPECT_EQ(stage.waiting(), 0u);
}

// A call's echo 120 ms late, then another output at 260 ms from the device change on: the
// canceller takes the echo down on the first path, and after the reset finds the second path and
// takes it down again, reporting the new delay and one reset.
TEST_F(EchoStageTest, CancelsAndStartsAgainAfterADeviceChange) {
    EchoStage stage = make_stage();
    const std::size_t change = kRate * 8;
    const std::vector<float> played = babble(kRate * 16, kRate, 9);
    const std::vector<float> first = echo_of(played, kRate * 120 / 1000);
    const std::vector<float> second = echo_of(played, kRate * 260 / 1000);
    std::vector<float> mic(played.size());
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = i < change ? first[i] : second[i];
    const std::vector<float> out = run(stage, mic, played, change);
    ASSERT_EQ(out.size(), mic.size());
    EXPECT_GT(reduction_db(mic, out, kRate * 4, change), 20.0);
    EXPECT_GT(reduction_db(mic, out, change + kRate * 4, mic.size()), 20.0);
    const EchoReport report = stage.report();
    EXPECT_EQ(report.resets, 1u);
    ASSERT_TRUE(report.delay_ms);
    EXPECT_NEAR(*report.delay_ms, 260.0, 1.0);
    ASSERT_TRUE(report.erle_db);
    EXPECT_GT(*report.erle_db, 15.0);
}

// Without the reset the second path is still found and followed (the delay finder forgets),
// though it takes longer: the canceller never stays stuck on the old path.
TEST_F(EchoStageTest, FollowsAChangedPathEvenWithoutAReset) {
    EchoStage stage = make_stage();
    const std::size_t change = kRate * 6;
    const std::vector<float> played = babble(kRate * 20, kRate, 11);
    const std::vector<float> first = echo_of(played, kRate * 60 / 1000);
    const std::vector<float> second = echo_of(played, kRate * 200 / 1000);
    std::vector<float> mic(played.size());
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = i < change ? first[i] : second[i];
    const std::vector<float> out = run(stage, mic, played);
    EXPECT_GT(reduction_db(mic, out, mic.size() - kRate * 5, mic.size()), 20.0);
    ASSERT_TRUE(stage.report().delay_ms);
    EXPECT_NEAR(*stage.report().delay_ms, 200.0, 1.0);
    EXPECT_EQ(stage.report().resets, 0u);
}

// Both sides talking at once, after the path was learnt in single talk: the near-end voice goes
// through whole and the echo stays down under it, for the linear filter alone and for the
// recorder's canceller (about 20 dB of echo taken out under the voice). A filter that kept
// adapting to the near end's voice walked away from the path: 4 and 8 dB.
TEST_F(EchoStageTest, UnderDoubleTalkTheFilterKeepsThePathAndTheNearEndItsLevel) {
    if (default_echo_library() != EchoLibrary::webrtc) GTEST_SKIP() << "no WebRTC canceller";
    const std::size_t from = kRate * 8, to = kRate * 14;
    const std::vector<float> played = babble(to, kRate, 21);
    const std::vector<float> echo = echo_of(played, kRate * 110 / 1000);
    std::vector<float> near = babble(to, kRate, 22, 0.12f);
    std::fill(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(from), 0.0f);
    std::vector<float> mic(played.size());
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = echo[i] + near[i];
    for (const Suppressor suppressor : {Suppressor::none, Suppressor::adaptive}) {
        SCOPED_TRACE(static_cast<int>(suppressor));
        EchoStage::Tuning tuning;
        tuning.suppressor = suppressor;
        auto stage = EchoStage::create(kRate, tuning);
        ASSERT_TRUE(stage) << stage.error();
        const std::vector<float> out = run(*stage, mic, played);
        ASSERT_EQ(out.size(), mic.size());
        // The near end's share of the output, and what is left besides it.
        double cross = 0.0;
        for (std::size_t i = from; i < to; ++i) cross += static_cast<double>(out[i]) * near[i];
        const double gain = cross / energy(near, from, to);
        std::vector<float> left(out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            left[i] = out[i] - static_cast<float>(gain) * near[i];
        EXPECT_NEAR(20.0 * std::log10(gain), 0.0, 1.0);
        EXPECT_GT(reduction_db(echo, left, from, to), 15.0);
    }
}

}  // namespace
}  // namespace capture::echo
