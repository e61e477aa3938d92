#include "capture/engine/drain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "capture/rt/health_counter.hpp"
#include "capture/rt/sample_ring.hpp"
#include "fakes/drain_stage.hpp"

namespace capture::mixer {
namespace {

using test::DrainStage;
using test::reference_output;

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(gen);
    return v;
}

std::vector<float> interleave(const std::vector<float>& frame, std::size_t frames) {
    std::vector<float> v;
    for (std::size_t i = 0; i < frames; ++i) v.insert(v.end(), frame.begin(), frame.end());
    return v;
}

TEST(DrainSck, ConvertsEveryWholeBlockAndLeavesTheRest) {
    struct Case {
        std::size_t waiting, output, left;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1919, 0, 1919}, Case{1920, 320, 0},
                         Case{3839, 320, 1919}, Case{5000, 640, 1160}}) {
        auto [producer, consumer] = make_sample_ring(8192);
        DrainStage stage(48000);
        ASSERT_EQ(producer.push(noise(c.waiting, 1)), c.waiting);
        stage.drain_sck(consumer);
        EXPECT_EQ(stage.pass.size(), c.output) << c.waiting << " waiting";
        EXPECT_EQ(consumer.available(), c.left) << c.waiting << " waiting";
    }
}

TEST(DrainSck, OneMoreSampleCompletesTheBlockOnTheNextCall) {
    auto [producer, consumer] = make_sample_ring(8192);
    DrainStage stage(48000);
    ASSERT_EQ(producer.push(noise(1919, 2)), 1919u);
    stage.drain_sck(consumer);
    EXPECT_TRUE(stage.pass.empty());
    ASSERT_EQ(producer.push(std::vector<float>{0.25f}), 1u);
    stage.drain_sck(consumer);
    EXPECT_EQ(stage.pass.size(), 320u);
    EXPECT_EQ(consumer.available(), 0u);
}

TEST(DrainSck, AppendsToWhatThePassAlreadyHolds) {
    auto [producer, consumer] = make_sample_ring(8192);
    DrainStage stage(48000);
    stage.pass.assign(3, 9.0f);
    ASSERT_EQ(producer.push(noise(1920, 3)), 1920u);
    stage.drain_sck(consumer);
    ASSERT_EQ(stage.pass.size(), 323u);
    EXPECT_EQ(stage.pass[2], 9.0f);
}

// The converter must see (left + right) * 0.5 of each frame, in frame order: the drained output
// equals, bit for bit, a converter fed that mono signal directly.
TEST(DrainSck, ConvertsTheMonoMixOfEachPair) {
    const std::size_t frames = 960 * 7;
    const auto stereo = noise(2 * frames, 4);
    std::vector<float> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;

    auto [producer, consumer] = make_sample_ring(stereo.size());
    ASSERT_EQ(producer.push(stereo), stereo.size());
    DrainStage stage(48000);
    stage.drain_sck(consumer);
    EXPECT_EQ(stage.pass, reference_output(48000, mono));
}

TEST(DrainSck, MixesConstantPairsToTheirMean) {
    struct Case {
        float left, right, mono;
    };
    for (const Case c : {Case{1.0f, -1.0f, 0.0f}, Case{0.5f, 0.5f, 0.5f}, Case{1.0f, 0.0f, 0.5f},
                         Case{-0.25f, -0.75f, -0.5f}}) {
        auto [producer, consumer] = make_sample_ring(1920 * 20);
        ASSERT_EQ(producer.push(interleave({c.left, c.right}, 960 * 20)), 1920u * 20);
        DrainStage stage(48000);
        stage.drain_sck(consumer);
        ASSERT_EQ(stage.pass.size(), 320u * 20);
        // Past the start-up response the output settles on the input's constant level.
        const std::size_t settled = stage.converter.output_delay() * 2 + 320;
        ASSERT_LT(settled, stage.pass.size());
        for (std::size_t i = settled; i < stage.pass.size(); ++i) {
            ASSERT_NEAR(stage.pass[i], c.mono, 1e-3f) << c.left << "," << c.right << " at " << i;
        }
        if (c.mono == 0.0f) {
            for (float x : stage.pass) ASSERT_EQ(x, 0.0f);
        }
    }
}

TEST(DrainMic, ConvertsEachChunkToTwentyMillisecondsAt16kHz) {
    struct Case {
        std::uint32_t rate;
        std::size_t chunk;
    };
    for (const Case c : {Case{44100, 882}, Case{48000, 960}, Case{16000, 320}}) {
        auto [producer, consumer] = make_sample_ring(c.rate);
        const auto input = noise(5 * c.chunk + c.chunk - 1, c.rate);
        ASSERT_EQ(producer.push(input), input.size());
        DrainStage stage(c.rate);
        ASSERT_EQ(stage.chunk, c.chunk);
        stage.drain_mic(consumer);
        EXPECT_EQ(stage.pass.size(), 5u * 320) << c.rate;
        EXPECT_EQ(consumer.available(), c.chunk - 1) << c.rate;
        EXPECT_EQ(stage.pass, reference_output(c.rate, input)) << c.rate;
    }
}

// At a rate whose block is not a whole chunk the count written varies per call; the drain takes
// whatever the converter reports.
TEST(DrainMic, OddRateAppendsWhatTheConverterWrites) {
    const std::uint32_t rate = 44056;
    const auto input = noise(rate / 50 * 30, 5);
    auto [producer, consumer] = make_sample_ring(input.size());
    ASSERT_EQ(producer.push(input), input.size());
    DrainStage stage(rate);
    stage.drain_mic(consumer);
    const auto expected = reference_output(rate, input);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(stage.pass, expected);
}

// A NaN or an infinity from a device reaches the converter as 0: the output is what the
// converter makes of the block with those samples zeroed, every sample finite (one NaN left in
// would spread over the converter's whole window), and the track counts them.
TEST(Drain, ReplacesSamplesThatAreNotNumbersByZeroAndCountsThem) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        bool system;
        std::vector<std::pair<std::size_t, float>> bad;  // (index, value) in the ring's order
    } cases[] = {
        {false, {{100, kNaN}}},
        {false, {{0, kInf}, {959, -kInf}, {1500, kNaN}, {1501, -kNaN}}},
        {true, {{1, kNaN}}},
        {true, {{0, kNaN}, {1, kNaN}, {1000, kInf}, {3839, -kInf}}},
        {true, {}},
    };
    for (const auto& c : cases) {
        const std::size_t frames = 960 * 4;
        auto values = noise(c.system ? 2 * frames : frames, 7);
        auto clean = values;
        for (const auto& [index, value] : c.bad) {
            values[index] = value;
            clean[index] = 0.0f;
        }
        std::vector<float> mono = clean;
        if (c.system) {
            mono.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                mono[i] = (clean[2 * i] + clean[2 * i + 1]) * 0.5f;
            }
        }
        auto [producer, consumer] = make_sample_ring(values.size());
        ASSERT_EQ(producer.push(values), values.size());
        DrainStage stage(48000);
        stage.non_finite = make_health_counter();
        if (c.system) {
            stage.drain_sck(consumer);
        } else {
            stage.drain_mic(consumer);
        }
        const std::string label = (c.system ? "system, " : "mic, ") + std::to_string(c.bad.size());
        EXPECT_EQ(stage.non_finite->load(), c.bad.size()) << label;
        EXPECT_TRUE(std::all_of(stage.pass.begin(), stage.pass.end(), [](float x) {
            return std::isfinite(x);
        })) << label;
        EXPECT_EQ(stage.pass, reference_output(48000, mono)) << label;
    }
}

TEST(Drain, TooShortOutputBufferDropsEachBlockWithOneLine) {
    struct Case {
        bool sck;
        std::string prefix;
    };
    for (const auto& c :
         {Case{true, "[mixer] SCK output view: "}, Case{false, "[mixer] mic output view: "}}) {
        auto [producer, consumer] = make_sample_ring(8192);
        DrainStage stage(48000);
        stage.output[0].resize(stage.max_output - 1);
        const std::size_t two_blocks = c.sck ? 2 * 1920 : 2 * 960;
        ASSERT_EQ(producer.push(noise(two_blocks, 6)), two_blocks);
        testing::internal::CaptureStderr();
        c.sck ? stage.drain_sck(consumer) : stage.drain_mic(consumer);
        const std::string line = c.prefix +
                                 "Flat buffer is too short for requested dimensions, got: 319, "
                                 "required: 320\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
        EXPECT_TRUE(stage.pass.empty());
        EXPECT_EQ(consumer.available(), 0u);  // the blocks are consumed all the same
    }
}

TEST(Drain, ConverterErrorDropsEachBlockWithOneLine) {
    // Blocks of half the converter's chunk: the converter refuses every one of them.
    struct Case {
        bool sck;
        std::string prefix;
    };
    for (const auto& c :
         {Case{true, "[mixer] SCK resample: "}, Case{false, "[mixer] mic resample: "}}) {
        auto [producer, consumer] = make_sample_ring(8192);
        DrainStage stage(48000);
        stage.chunk = 480;
        stage.block.resize(c.sck ? 960 : 480);
        ASSERT_EQ(producer.push(noise(960, 7)), 960u);

        std::vector<float> in(480), out(stage.max_output);
        const float* const ins[1] = {in.data()};
        float* const outs[1] = {out.data()};
        auto refused = test::make_converter(48000).process(
            {ins, 480}, *make_output_view(outs, out.size(), out.size()));
        ASSERT_FALSE(refused);

        testing::internal::CaptureStderr();
        c.sck ? stage.drain_sck(consumer) : stage.drain_mic(consumer);
        const std::string line = c.prefix + refused.error() + "\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.sck ? line : line + line);
        EXPECT_TRUE(stage.pass.empty());
        EXPECT_EQ(consumer.available(), 0u);
    }
}

}  // namespace
}  // namespace capture::mixer
