#include "wav_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

namespace capture::tools {
namespace {

constexpr double kRate = 16000.0;

std::vector<float> tone(double hz, std::size_t n, double amplitude = 0.5) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    }
    return out;
}

TEST(WavAnalysis, FindsTheDominantToneAndMeasuresOthersAgainstIt) {
    auto samples = tone(440.0, 32000);
    const auto quiet = tone(1000.0, 32000, 0.005);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += quiet[i];
    const Spectrum spectrum(samples, kRate);
    EXPECT_NEAR(spectrum.dominant_hz(), 440.0, 0.5);
    EXPECT_NEAR(spectrum.relative_db(1000.0), -40.0, 1.0);
    EXPECT_LT(spectrum.relative_db(3000.0), -80.0);
    EXPECT_NEAR(rms(samples), 0.5 / std::sqrt(2.0), 1e-3);
}

TEST(WavAnalysis, FindsGapsInAToneButNotInACleanOne) {
    struct Case {
        const char* name;
        std::size_t drop_at;   // samples removed here (a splice) ...
        std::size_t drop;      // ... this many
        std::size_t zeros_at;  // samples zeroed here ...
        std::size_t zeros;     // ... this many
        std::size_t expected;
    };
    const Case cases[] = {
        {"clean tone", 0, 0, 0, 0, 0},
        {"20 ms lost", 8000, 320, 0, 0, 1},
        {"10 ms of silence", 0, 0, 12000, 160, 1},
        {"a single zero is a zero crossing, not a gap", 0, 0, 12000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto samples = tone(440.0, 32000);
        samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(c.drop_at),
                      samples.begin() + static_cast<std::ptrdiff_t>(c.drop_at + c.drop));
        for (std::size_t i = 0; i < c.zeros; ++i) samples[c.zeros_at + i] = 0.0f;
        const auto gaps = find_gaps(samples, kRate, 440.0);
        const bool silence = std::any_of(gaps.begin(), gaps.end(),
                                         [](const Gap& g) { return g.kind == Gap::Kind::Silence; });
        EXPECT_EQ(gaps.empty() ? 0u : 1u, c.expected);
        EXPECT_EQ(silence, c.zeros > 1);
    }
}

TEST(WavAnalysis, AcceptsOnlyTheExactHeaderForTheFileLength) {
    const std::string path = ::testing::TempDir() + "wav_analysis_test.wav";
    auto write = [&](std::uint32_t claimed_data_bytes, std::size_t samples) {
        const auto header = expected_header(claimed_data_bytes);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        const std::vector<float> data(samples, 0.25f);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size() * 4));
    };
    write(40, 10);
    auto good = read_wav(path);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->header_problem, "");
    EXPECT_EQ(good->samples, std::vector<float>(10, 0.25f));

    write(0, 10);  // sizes never written: an unfinished file
    auto unfinished = read_wav(path);
    ASSERT_TRUE(unfinished);
    EXPECT_NE(unfinished->header_problem, "");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace capture::tools
