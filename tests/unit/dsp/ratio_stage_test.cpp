#include "capture/dsp/ratio_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace capture {
namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kBlock = 320;

// Runs `input` through the stage in blocks of kBlock, optionally changing the target before
// each block, and returns the output.
template <typename Steer>
std::vector<float> run(RatioStage& stage, const std::vector<float>& input, Steer steer) {
    std::vector<float> out;
    out.reserve(input.size() * 2 + 64);
    for (std::size_t at = 0; at < input.size(); at += kBlock) {
        steer(stage, at);
        const std::size_t n = std::min(kBlock, input.size() - at);
        stage.process(std::span<const float>(input).subspan(at, n), out);
    }
    return out;
}

std::vector<float> sine(std::size_t n, double hz, double amplitude = 0.5) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    }
    return x;
}

// At ratio 1 the stage is a delay line: every output sample is its input sample, bit for bit,
// kTaps / 2 - 1 samples before the input that lets it out.
TEST(RatioStage, AtRatioOneItPassesTheInputThroughExactly) {
    std::vector<float> input = sine(16000, 1234.5);
    for (std::size_t i = 0; i < input.size(); i += 97) input[i] = (i % 2 ? 1.0f : -1.0f);
    RatioStage stage(kRate, kBlock);
    const auto out = run(stage, input, [](RatioStage&, std::size_t) {});
    ASSERT_EQ(out.size(), input.size() - RatioStage::kTaps / 2);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], input[i]) << i;
    EXPECT_EQ(stage.net_added(), 0.0);
    EXPECT_EQ(stage.largest(), 0.0);
}

// A ratio of 1 + c reads a sine as a sine of frequency f * (1 + c): the output's error against
// that sine, for tones across the band and ratios up to the bound, is the stage's quality.
TEST(RatioStage, AChangedRatioReadsASineAsASineOfChangedFrequency) {
    struct Case {
        double hz;
        double ppm;
        double max_error_db;  // worst sample's error against the amplitude
    };
    const Case cases[] = {
        {50.0, 300.0, -90.0},    {440.0, 300.0, -90.0},    {1000.0, -300.0, -90.0},
        {1000.0, 1000.0, -90.0}, {3000.0, -1000.0, -90.0}, {5000.0, 1000.0, -85.0},
        {6500.0, 1000.0, -80.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.ppm << " ppm");
        const auto input = sine(32000, c.hz);
        // Slew fast enough that the ratio is reached after the first sample.
        RatioStage stage(kRate, kBlock, 1e-3, 100.0);
        stage.set_target(c.ppm * 1e-6);
        const auto out = run(stage, input, [](RatioStage&, std::size_t) {});
        // Output n reads the input at n * (1 + c) (the first one at 0, before the ratio moved).
        double worst = 0.0;
        double error_energy = 0.0;
        double signal_energy = 0.0;
        double position = 0.0;
        double ratio = 0.0;
        for (std::size_t n = 0; n < out.size(); ++n) {
            if (n >= 100 && position < static_cast<double>(input.size()) - 100.0) {
                const double want =
                    0.5 * std::sin(2.0 * std::numbers::pi * c.hz * position / kRate);
                worst = std::max(worst, std::fabs(out[n] - want));
                error_energy += (out[n] - want) * (out[n] - want);
                signal_energy += want * want;
            }
            ratio = 1.0 + stage.correction();
            position += n == 0 ? 1.0 : ratio;
        }
        const double error_db = 20.0 * std::log10(worst / 0.5);
        RecordProperty("snr_db_" + std::to_string(static_cast<int>(c.hz)) + "Hz_" +
                           std::to_string(static_cast<int>(c.ppm)) + "ppm",
                       std::to_string(10.0 * std::log10(signal_energy / error_energy)));
        RecordProperty("error_db_" + std::to_string(static_cast<int>(c.hz)) + "Hz_" +
                           std::to_string(static_cast<int>(c.ppm)) + "ppm",
                       std::to_string(error_db));
        EXPECT_LE(error_db, c.max_error_db);
    }
}

// The ratio never leaves its bound, moves towards its target by at most the slew, and the
// steering adds the lead's proportional term to the measured drift.
TEST(RatioStage, TheRatioIsBoundedAndSlewed) {
    struct Case {
        double target;  // set before the first block
        double slew;    // per second
        double after_one_second;
    };
    const Case cases[] = {
        {0.0005, 1e-3, 0.0005},    // reached in half a second
        {0.01, 1e-3, 0.001},       // bounded at 1000 ppm
        {-0.01, 1e-3, -0.001},     // either way
        {0.0008, 0.4e-3, 0.0004},  // still slewing after a second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        RatioStage stage(kRate, kBlock, 1e-3, c.slew);
        stage.set_target(c.target);
        double previous = 0.0;
        double largest_step = 0.0;
        double largest = 0.0;
        (void)run(stage, sine(kRate + RatioStage::kTaps / 2, 440.0),
                  [&](RatioStage& s, std::size_t) {
                      largest_step = std::max(largest_step, std::fabs(s.correction() - previous));
                      largest = std::max(largest, std::fabs(s.correction()));
                      previous = s.correction();
                  });
        EXPECT_NEAR(stage.correction(), c.after_one_second, 1e-6);
        EXPECT_LE(largest, 1e-3 + 1e-12);
        // Between blocks of 20 ms (a sample more or less of output) the ratio moved by at most
        // 20 ms of slew.
        EXPECT_LE(largest_step, c.slew * 321.0 / kRate + 1e-12);
    }

    RatioStage stage(kRate, kBlock);
    stage.steer(300.0, 0.0);
    EXPECT_DOUBLE_EQ(stage.target(), 300e-6);
    // 16 samples ahead is taken out over two seconds: 500 ppm more.
    stage.steer(300.0, 16.0);
    EXPECT_DOUBLE_EQ(stage.target(), 800e-6);
    stage.steer(-900.0, -16.0);
    EXPECT_DOUBLE_EQ(stage.target(), -1e-3);
}

// What the stage reports is what it did: the samples it took out of (or put into) the track are
// the difference between its input and its output.
TEST(RatioStage, ItsNetCorrectionIsTheChangeInLength) {
    for (const double ppm : {800.0, -800.0}) {
        SCOPED_TRACE(ppm);
        RatioStage stage(kRate, kBlock);
        stage.set_target(ppm * 1e-6);
        const auto input = sine(10 * kRate, 440.0);
        const auto out = run(stage, input, [](RatioStage&, std::size_t) {});
        EXPECT_NEAR(stage.largest(), std::fabs(ppm) * 1e-6, 1e-12);
        EXPECT_NEAR(stage.next_position() - static_cast<double>(stage.produced()),
                    -stage.net_added(), 1e-6);
        // About 10 s x 800 ppm x 16 kHz = 128 samples, less the slew's first 0.8 s.
        EXPECT_NEAR(-stage.net_added(), ppm > 0 ? 122.9 : -122.9, 1.0);
        EXPECT_NEAR(static_cast<double>(input.size()) - static_cast<double>(out.size()),
                    -stage.net_added() + RatioStage::kTaps / 2, 1.0);
    }
}

}  // namespace
}  // namespace capture
