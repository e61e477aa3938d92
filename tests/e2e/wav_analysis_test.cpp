#include "wav_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

#include "capture/dsp/fft_resampler.hpp"
#include "capture/wav/wav_writer.hpp"

namespace capture::tools {
namespace {

// The rate of the samples under analysis; converted_tone's output rate of 16000 has to agree with
// it, or frequencies and gap positions would be off.
constexpr double kRate = 16000.0;

// The phase comes from the sample index rather than a running sum, so no rounding error builds up,
// and index 0 is a rising zero crossing.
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
    // An amplitude of 0.005 against 0.5 is a ratio of 1/100, hence the -40 dB expected at 1000 Hz.
    // It adds only 1/10000 to the power, so the RMS below still matches that of the 440 Hz tone
    // alone.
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
    // 320 samples at 16 kHz hold 8.8 periods of 440 Hz, so the splice leaves a phase jump; a whole
    // number of periods would join up without a trace. Sample 12000 falls after exactly 330
    // periods, where the tone is already about zero, so zeroing that one sample changes next to
    // nothing.
    const Case cases[] = {
        {"clean tone", 0, 0, 0, 0, 0},
        {"20 ms lost", 8000, 320, 0, 0, 1},
        {"10 ms of silence", 0, 0, 12000, 160, 1},
        {"a single zero is a zero crossing, not a gap", 0, 0, 12000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto samples = tone(440.0, 32000);
        // With drop at 0 the range is empty and the tone stays whole.
        samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(c.drop_at),
                      samples.begin() + static_cast<std::ptrdiff_t>(c.drop_at + c.drop));
        for (std::size_t i = 0; i < c.zeros; ++i) samples[c.zeros_at + i] = 0.0f;
        const auto gaps = find_gaps(samples, kRate, 440.0);
        const bool silence = std::any_of(gaps.begin(), gaps.end(),
                                         [](const Gap& g) { return g.kind == Gap::Kind::Silence; });
        // Only whether gaps were found is compared, not how many: one hole may be reported as
        // several gaps.
        EXPECT_EQ(gaps.empty() ? 0u : 1u, c.expected);
        // A splice has to be reported as some other kind than Silence, and only the 160-sample
        // hole as Silence.
        EXPECT_EQ(silence, c.zeros > 1);
    }
}

// A tone at a device's rate, with a hole made before the recorder's converter takes it to
// 16 kHz: the converter smooths a splice or a silence into something no single sample shows.
struct Converted {
    std::vector<float> samples;
    std::size_t delay = 0;  // the converter's lag, in output samples
};

enum class Hole {
    Lost,      // samples missing: a splice
    Silenced,  // samples replaced by zeros
    Faded,     // the tone faded out over 2 ms and back in over 2 ms: no step anywhere
};

// Returns the tone at 16 kHz with its hole already smoothed by the converter. hole_at and
// hole_frames count 48 kHz frames; a faded hole also needs 96 frames of signal on either side,
// since its ramps lie outside the hole.
Converted converted_tone(double hz, double seconds, std::size_t hole_at, std::size_t hole_frames,
                         Hole hole, bool quantise) {
    constexpr std::uint32_t kDeviceRate = 48000;
    constexpr std::size_t kChunk = 960;
    auto frames = static_cast<std::size_t>(seconds * kDeviceRate);
    // The extra frames make up for those a Lost hole erases. For the other kinds they stay at the
    // end.
    std::vector<float> in(frames + hole_frames);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double x =
            0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kDeviceRate);
        // Rounds to the steps of a 16-bit sample, which adds an error of up to half a step to a
        // clean tone.
        in[i] = static_cast<float>(quantise ? std::round(x * 32767.0) / 32767.0 : x);
    }
    const auto at = in.begin() + static_cast<std::ptrdiff_t>(hole_at);
    if (hole == Hole::Lost) {
        in.erase(at, at + static_cast<std::ptrdiff_t>(hole_frames));
    } else if (hole == Hole::Silenced) {
        std::fill(at, at + static_cast<std::ptrdiff_t>(hole_frames), 0.0f);
    } else if (hole_frames > 0) {
        constexpr std::size_t kRamp = 96;
        for (std::size_t i = 0; i < hole_frames + 2 * kRamp; ++i) {
            // Distance to the nearer end of the faded stretch, so one formula serves both ramps.
            // The gain is 1 at distance 0, 0.5 at 48 and 0 from 96 on; a 240-frame hole thus
            // touches 432 frames in all.
            const double into = static_cast<double>(std::min(i, hole_frames + 2 * kRamp - i));
            const double gain =
                into >= kRamp ? 0.0 : 0.5 + 0.5 * std::cos(std::numbers::pi * into / kRamp);
            in[hole_at - kRamp + i] *= static_cast<float>(gain);
        }
    }
    auto converter =
        mixer::FftResampler::create(kDeviceRate, 16000, kChunk, 1, 1, mixer::FixedSide::Input);
    EXPECT_TRUE(converter);
    Converted out{{}, converter->output_delay()};
    std::vector<float> block(converter->max_output_frames());
    float* const out_channels[1] = {block.data()};
    // The converter takes whole chunks only, so a shorter remainder is left out: 96240 frames give
    // 100 chunks of 960 and drop the last 240.
    for (std::size_t pos = 0; pos + kChunk <= in.size(); pos += kChunk) {
        const float* const in_channels[1] = {in.data() + pos};
        auto view = mixer::make_output_view(out_channels, block.size(), block.size());
        auto done = converter->process({in_channels, kChunk}, *view);
        EXPECT_TRUE(done);
        // Only the frames written in this call are kept; the block is sized for the largest output
        // and may hold old samples beyond them.
        out.samples.insert(out.samples.end(), block.begin(),
                           block.begin() + static_cast<std::ptrdiff_t>(done->frames_written));
    }
    return out;
}

TEST(WavAnalysis, FindsShortHolesAnywhereAfterTheConverterButNothingInACleanTone) {
    struct Case {
        const char* name;
        double hz;
        std::size_t hole_frames;  // at 48 kHz
        Hole hole;
        bool quantise;  // a 16-bit source
        bool found;
    };
    // 240 frames hold exactly five periods of 1000 Hz, so losing them would leave the tone
    // unbroken. The 1000 Hz loss therefore takes 256 frames, or 5.33 periods.
    const Case cases[] = {
        {"clean 440 Hz", 440.0, 0, Hole::Silenced, false, false},
        {"clean 1000 Hz from 16-bit samples", 1000.0, 0, Hole::Silenced, true, false},
        {"5 ms of 440 Hz lost", 440.0, 240, Hole::Lost, false, true},
        {"5 ms of 440 Hz silenced", 440.0, 240, Hole::Silenced, false, true},
        {"5 ms of 1000 Hz silenced", 1000.0, 240, Hole::Silenced, true, true},
        {"5 ms of 440 Hz faded out", 440.0, 240, Hole::Faded, false, true},
        {"5 ms of 1000 Hz faded out", 1000.0, 240, Hole::Faded, false, true},
        {"a 256-frame quantum of 1000 Hz lost", 1000.0, 256, Hole::Lost, false, true},
        {"a 512-frame quantum of 440 Hz lost", 440.0, 512, Hole::Lost, false, true},
        {"10 ms of 1000 Hz silenced", 1000.0, 480, Hole::Silenced, false, true},
    };
    for (const Case& c : cases) {
        // Holes at many points of the tone's period and of the converter's blocks.
        for (std::size_t at = 48000; at < 48000 + 2000; at += 173) {
            // Twelve starts, from 48000 to 49903, cover about two converter chunks, and each meets
            // the 48-frame period of 1000 Hz at a different phase.
            SCOPED_TRACE(testing::Message() << c.name << " at frame " << at);
            const auto converted = converted_tone(c.hz, 2.0, at, c.hole_frames, c.hole, c.quantise);
            const auto gaps = find_gaps(converted.samples, kRate, c.hz);
            // Stops the test on a mismatch, which also guarantees that gaps.front() below has an
            // element.
            ASSERT_EQ(!gaps.empty(), c.found);
            if (!c.found) continue;
            // Where the hole is: a third of the frame index, plus the converter's lag.
            const double hole =
                static_cast<double>(at) / 3.0 + static_cast<double>(converted.delay);
            // One gap within 480 samples (30 ms) of the expected place is enough. For a hole at
            // frame 48000 that place is sample 16000 plus the lag.
            const bool near = std::any_of(gaps.begin(), gaps.end(), [&](const Gap& g) {
                return std::fabs(static_cast<double>(g.start) - hole) < 0.03 * kRate;
            });
            EXPECT_TRUE(near) << "first gap at sample " << gaps.front().start;
        }
    }
}

TEST(WavAnalysis, AcceptsOnlyTheExactHeaderForTheFileLength) {
    const std::string path = ::testing::TempDir() + "wav_analysis_test.wav";
    // The size claimed in the header is separate from the samples written, so the two can
    // disagree. The stream closes when the lambda returns, before read_wav opens the file.
    auto write = [&](std::uint32_t claimed_data_bytes, std::size_t samples) {
        const auto header = expected_header(claimed_data_bytes);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        const std::vector<float> data(samples, 0.25f);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size() * 4));
    };
    // Ten 4-byte floats make the 40 bytes claimed, so the header fits the file.
    write(40, 10);
    auto good = read_wav(path);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->header_problem, "");
    EXPECT_EQ(good->samples, std::vector<float>(10, 0.25f));

    write(0, 10);  // sizes never written: an unfinished file
    auto unfinished = read_wav(path);
    ASSERT_TRUE(unfinished);
    // A wrong header is reported in header_problem, while read_wav itself still returns a result.
    EXPECT_NE(unfinished->header_problem, "");
    std::remove(path.c_str());
}

TEST(WavAnalysis, AcceptsTheRecordersDescribedMonoFilesInEveryContainerAndAStaleFactNot) {
    using mixer::WavFileOptions;
    const std::string path = ::testing::TempDir() + "wav_analysis_described.wav";
    const mixer::WavFormat format{16000, 1, mixer::OutputEncoding::Float32,
                                  mixer::WavHeaderStyle::Described};
    struct Case {
        const char* name;
        WavFileOptions options;
    };
    const Case cases[] = {
        {"riff", {}},
        {"junk", {.reserve_rf64 = true}},
        {"rf64", {.reserve_rf64 = true, .riff_size_limit = 4000}},
    };
    for (const auto& c : cases) {
        auto writer =
            mixer::WavWriter::create(path, format, platform::CreateMode::Truncate, c.options);
        ASSERT_TRUE(writer) << c.name;
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(writer->write_sample(0.25f));
        ASSERT_TRUE(writer->finalize());
        auto read = read_wav(path);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->header_problem, "") << c.name;
        EXPECT_EQ(read->samples, std::vector<float>(2000, 0.25f)) << c.name;
    }
    // A plain file whose fact chunk lags the data (the frame count at offset 68).
    {
        auto writer = mixer::WavWriter::create(path, format);
        ASSERT_TRUE(writer);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer->write_sample(0.25f));
        ASSERT_TRUE(writer->finalize());
    }
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(68);
    const char nine[4] = {9, 0, 0, 0};
    file.write(nine, 4);
    file.close();
    auto stale = read_wav(path);
    ASSERT_TRUE(stale);
    EXPECT_NE(stale->header_problem.find("fact chunk holds 9 frames"), std::string::npos)
        << stale->header_problem;
    std::remove(path.c_str());
}

}  // namespace
}  // namespace capture::tools
