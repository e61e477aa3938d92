#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "capture/dsp/pcm16.hpp"
#include "capture/sources/mic_sample.hpp"
#include "capture/wav/wav_writer.hpp"
#include "fakes/test_files.hpp"

namespace capture::mixer {
namespace {

using test::read_bytes;
using test::TempDir;
using test::u32_at;

constexpr WavFormat kPcm16Mono{16000, 1, OutputEncoding::Pcm16};

std::int16_t i16_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::int16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

TEST(Pcm16, RoundsToNearestAndClips) {
    struct Case {
        float in;
        std::int16_t out;
        bool clips;  // counted as clipped: its rounded value does not fit 16 bits
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {0.0f, 0, false},
        {-0.0f, 0, false},
        {0.5f, 16384, false},
        {-0.5f, -16384, false},
        {1.0f, 32767, true},  // full scale is one step beyond the largest value
        {-1.0f, -32768, false},
        {1.5f, 32767, true},
        {-7.0f, -32768, true},
        {inf, 32767, true},
        {-inf, -32768, true},
        {nan, 0, false},
        {0.4f / 32768.0f, 0, false},
        {0.6f / 32768.0f, 1, false},
        {-0.6f / 32768.0f, -1, false},
        {1.5f / 32768.0f, 2, false},  // ties go to even
        {2.5f / 32768.0f, 2, false},
        {32766.6f / 32768.0f, 32767, false},
        {32767.4f / 32768.0f, 32767, false},
        {32767.5f / 32768.0f, 32767, true},     // would round to 32768
        {-32768.5f / 32768.0f, -32768, false},  // rounds to -32768, which fits
        {-32768.75f / 32768.0f, -32768, true},
    };
    std::vector<float> all;
    std::size_t clipping = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
        EXPECT_EQ(clips_pcm16(c.in), c.clips) << c.in;
        all.push_back(c.in);
        clipping += c.clips ? 1 : 0;
    }
    EXPECT_EQ(count_pcm16_clips(all), clipping);
}

TEST(Pcm16, EverySixteenBitInputComesBackExactly) {
    for (int v = -32768; v <= 32767; ++v) {
        const auto value = static_cast<std::int16_t>(v);
        ASSERT_EQ(to_pcm16(mic::to_f32(value)), value);
    }
}

TEST(Pcm16WavWriter, PlainHeaderThatPythonsWaveReads) {
    const WavHeader header = wav_header(kPcm16Mono, 6);
    const auto h = header.bytes();
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 42, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
        ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3E, 0,   0,   0,   0x7D,
        0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  6,    0,   0,   0};
    EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), expected);
}

TEST(Pcm16WavWriter, WritesSamplesAndKeepsTheHeaderCurrentAtEachWriteOut) {
    TempDir dir;
    const std::string path = dir.file("t.wav");
    auto writer = WavWriter::create(path, kPcm16Mono);
    ASSERT_TRUE(writer) << writer.error();
    // More than one buffer's worth: the first 8192 bytes reach the file before finalize.
    std::vector<float> samples(5000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 ? 0.25f : -0.25f);
    ASSERT_TRUE(writer->write_frames(samples));

    auto early = read_bytes(path);
    ASSERT_EQ(early.size(), kPcm16HeaderBytes + 8192);
    EXPECT_EQ(u32_at(early, 40), 8192u);
    EXPECT_EQ(u32_at(early, 4), 36u + 8192u);

    ASSERT_TRUE(writer->finalize());
    auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), kPcm16HeaderBytes + 10000);
    EXPECT_EQ(u32_at(bytes, 40), 10000u);
    EXPECT_EQ(u32_at(bytes, 4), 36u + 10000u);
    EXPECT_EQ(i16_at(bytes, 44), -8192);
    EXPECT_EQ(i16_at(bytes, 46), 8192);
    EXPECT_EQ(i16_at(bytes, 44 + 2 * 4999), 8192);
}

TEST(Pcm16WavWriter, AfterAFailedWriteOutRefusesABufferWithoutRetryingAndCountsWhatReachedTheFile) {
    if (!test::write_calls_of_this_thread()) GTEST_SKIP() << "no per-thread write counts";
    if (!test::FileSizeLimit::kAvailable) GTEST_SKIP() << "no file-size limit";
    constexpr std::size_t kPerBuffer = 8192 / 2;
    TempDir dir;
    const std::string path = dir.file("limited.wav");
    test::FileSizeLimit limit(kPcm16HeaderBytes + 2 * 8192);  // room for two buffers
    auto writer = WavWriter::create(path, kPcm16Mono);
    ASSERT_TRUE(writer) << writer.error();
    // Two buffers go out; the third waits in the buffer.
    const std::vector<float> one{0.25f};
    for (std::size_t i = 0; i < 3 * kPerBuffer; ++i) ASSERT_TRUE(writer->write_frames(one)) << i;
    EXPECT_EQ(writer->first_failure(), std::nullopt);

    const auto calls_before = *test::write_calls_of_this_thread();
    constexpr std::size_t kRetries = 10;
    for (std::size_t i = 0; i < kRetries * (kPerBuffer + 1); ++i) {
        auto refused = writer->write_frames(one);
        ASSERT_FALSE(refused) << i;
        EXPECT_EQ(refused.error(), "File too large (os error 27)");
    }
    // Each retry: the buffer's write-out, and the size fields (one call) when they changed.
    EXPECT_LE(*test::write_calls_of_this_thread() - calls_before, 2 * kRetries);
    EXPECT_EQ(writer->data_bytes_on_file(), 2u * 8192u);
    EXPECT_EQ(writer->first_failure(), "File too large");

    EXPECT_FALSE(writer->finalize());
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), kPcm16HeaderBytes + 2 * 8192);
    EXPECT_EQ(u32_at(bytes, 40), 2u * 8192u);
    EXPECT_EQ(u32_at(bytes, 4), 36u + 2u * 8192u);
}

// The recorder's one-channel 16-bit file is written sample by sample: the same file, growing the
// same way, as when written as frames.
TEST(Pcm16WavWriter, SampleBySampleMakesTheFileThatFramesMake) {
    TempDir dir;
    auto by_frames = WavWriter::create(dir.file("frames.wav"), kPcm16Mono);
    auto by_samples = WavWriter::create(dir.file("samples.wav"), kPcm16Mono);
    ASSERT_TRUE(by_frames && by_samples);
    std::vector<float> samples(5000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.001f * static_cast<float>(i);
    ASSERT_TRUE(by_frames->write_frames(samples));
    for (float sample : samples) ASSERT_TRUE(by_samples->write_sample(sample));
    EXPECT_EQ(read_bytes(dir.file("samples.wav")).size(), kPcm16HeaderBytes + 8192);
    EXPECT_EQ(read_bytes(dir.file("samples.wav")), read_bytes(dir.file("frames.wav")));
    EXPECT_EQ(by_samples->frames_on_file(), 4096u);
    ASSERT_TRUE(by_frames->finalize());
    ASSERT_TRUE(by_samples->finalize());
    EXPECT_EQ(read_bytes(dir.file("samples.wav")), read_bytes(dir.file("frames.wav")));
    EXPECT_EQ(by_samples->frames_on_file(), 5000u);
}

// As for a float file: a file that cannot take its whole header is removed again.
TEST(Pcm16WavWriter, CreateFailsWhenTheHeaderCannotBeWritten) {
    if (!test::FileSizeLimit::kAvailable) GTEST_SKIP() << "no file-size limit";
    TempDir dir;
    {
        test::FileSizeLimit limit(40);
        auto writer = WavWriter::create(dir.file("a.wav"), kPcm16Mono);
        ASSERT_FALSE(writer);
        EXPECT_EQ(writer.error(), "File too large (os error 27)");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.wav")));
}

TEST(Pcm16WavWriter, UnwritablePathIsAnOsError) {
    auto writer = WavWriter::create("/nonexistent-dir/x.wav", kPcm16Mono);
    ASSERT_FALSE(writer);
    EXPECT_NE(writer.error().find("(os error 2)"), std::string::npos) << writer.error();
}

}  // namespace
}  // namespace capture::mixer
