#include "capture/dsp/rate_steps.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/dsp/fft_resampler.hpp"

namespace capture::mixer {
namespace {

TEST(RateSteps, AcceptsSevenSmoothRatesSharingAFactorOfFiftyWith48000And44100) {
    struct Case {
        std::uint32_t rate;
        bool supported;
    };
    const Case cases[] = {
        {8000, true},   {11025, true},  {16000, true},  {22050, true},
        {32000, true},  {44100, true},  {48000, true},  {8064, true},
        {33075, true},  {47040, true},  {44101, false},  // no factor with 48000: a second's unit
        {16001, false},                                  // 1 with 48000
        {12345, false},                                  // 15 with both
        {8080, false},                                   // 160 with 48000 but 20 with 44100
        {8025, false},   // 75 with 48000, 525 with 44100, but 107 a factor of its own
        {12350, false},  // 50 with both, but 13 and 19
        {7999, false},  {48001, false}, {96000, false}, {0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(output_rate_supported(c.rate), c.supported) << c.rate;
}

// What the arithmetic promises, held against the converter itself: from system audio's 48 kHz
// and from a 44.1 kHz microphone, every supported rate's block is under two 20 ms chunks, and a
// refused one's is not.
TEST(RateSteps, TheConverterStepsInUnder40MsToEverySupportedRate) {
    std::vector<std::uint32_t> rates;
    for (std::uint32_t rate = kLowestOutputRate; rate <= kHighestOutputRate; ++rate) {
        if (output_rate_supported(rate)) rates.push_back(rate);
    }
    ASSERT_GT(rates.size(), 100u);
    for (std::uint32_t source : kFamilyRates) {
        const std::size_t chunk = source / 50;
        for (std::uint32_t rate : rates) {
            auto converter = FftResampler::create(source, rate, chunk, 1, 1, FixedSide::Input);
            ASSERT_TRUE(converter) << source << " -> " << rate;
            EXPECT_LT(converter->input_block_frames(), 2 * chunk) << source << " -> " << rate;
        }
        auto refused = FftResampler::create(source, 44101, chunk, 1, 1, FixedSide::Input);
        ASSERT_TRUE(refused);
        EXPECT_GE(refused->input_block_frames(), 2 * chunk) << source;
    }
}

TEST(RateSteps, NearestSupportedRatesEitherSide) {
    struct Case {
        std::uint32_t rate;
        std::vector<std::uint32_t> near;
    };
    const Case cases[] = {
        {44101, {44100, 44800}}, {16001, {16000, 16128}}, {8001, {8000, 8064}},
        {47999, {47250, 48000}}, {16000, {16000}},        {0, {8000}},
        {7999, {8000}},          {96000, {48000}},        {48001, {48000}},
    };
    for (const Case& c : cases) EXPECT_EQ(supported_rates_near(c.rate), c.near) << c.rate;
}

}  // namespace
}  // namespace capture::mixer
