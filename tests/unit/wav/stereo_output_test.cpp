#include "capture/wav/stereo_output.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/dsp/pcm16.hpp"
#include "fakes/test_files.hpp"

namespace capture::mixer {
namespace {

using test::read_bytes;
using test::u32_at;

std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Where each encoding keeps its fields.
struct Layout {
    OutputEncoding encoding;
    std::size_t header;     // bytes before the samples
    std::size_t data_size;  // offset of the data chunk's size
    std::size_t bytes;      // per sample
    std::uint16_t format_tag;
};

const Layout kLayouts[] = {
    {OutputEncoding::Float32, 68, 64, 4, 0xFFFE},
    {OutputEncoding::Pcm16, 44, 40, 2, 1},
};

// Sample `i` of the file's data as a float (16-bit values scaled back).
float sample_at(const Layout& layout, const std::vector<std::uint8_t>& bytes, std::size_t i) {
    const std::size_t at = layout.header + layout.bytes * i;
    if (layout.bytes == 4) return test::f32_at(bytes, at);
    return static_cast<float>(static_cast<std::int16_t>(u16_at(bytes, at))) / 32768.0f;
}

// Values both encodings store exactly: k / 32768.
float left_value(std::size_t i) {
    return static_cast<float>(i % 4000 + 1) / 32768.0f;
}
float right_value(std::size_t i) {
    return -left_value(i) - 8192.0f / 32768.0f;
}

std::vector<float> run_of(float (*value)(std::size_t), std::size_t from, std::size_t n) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = value(from + i);
    return samples;
}

TEST(StereoOutput, OneFileWithTheMicrophoneLeftAndTheSystemAudioRight) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.bytes);
        test::TempDir dir;
        const std::string path = dir.file("call.wav");
        auto outputs = open_stereo_outputs(path, layout.encoding, 16000, 16000);
        ASSERT_TRUE(outputs) << outputs.error();
        // Uneven passes; the right track ends 50 samples short.
        ASSERT_TRUE(outputs->left->write(run_of(left_value, 0, 3000)));
        ASSERT_TRUE(outputs->right->write(run_of(right_value, 0, 1000)));
        ASSERT_TRUE(outputs->right->write(run_of(right_value, 1000, 1950)));
        ASSERT_TRUE(outputs->left->write(run_of(left_value, 3000, 1000)));
        ASSERT_TRUE(outputs->right->write(run_of(right_value, 2950, 1000)));
        ASSERT_TRUE(outputs->left->finalize());
        ASSERT_TRUE(outputs->right->finalize());
        EXPECT_EQ(outputs->left->samples_on_file(), 4000u);
        EXPECT_EQ(outputs->right->samples_on_file(), 3950u);

        const auto bytes = read_bytes(path);
        ASSERT_EQ(bytes.size(), layout.header + 2 * layout.bytes * 4000);
        EXPECT_EQ(u16_at(bytes, 20), layout.format_tag);
        EXPECT_EQ(u16_at(bytes, 22), 2u);                         // channels
        EXPECT_EQ(u32_at(bytes, 24), 16000u);                     // rate
        EXPECT_EQ(u32_at(bytes, 28), 16000u * 2 * layout.bytes);  // bytes per second
        EXPECT_EQ(u16_at(bytes, 32), 2 * layout.bytes);           // block align
        EXPECT_EQ(u16_at(bytes, 34), 8 * layout.bytes);           // bits per sample
        if (layout.bytes == 4) {
            EXPECT_EQ(u32_at(bytes, 40), 3u);  // front left + front right
        }
        EXPECT_EQ(u32_at(bytes, layout.data_size), 2 * layout.bytes * 4000);
        EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
        for (std::size_t i = 0; i < 4000; ++i) {
            ASSERT_EQ(sample_at(layout, bytes, 2 * i), left_value(i)) << i;
            ASSERT_EQ(sample_at(layout, bytes, 2 * i + 1), i < 3950 ? right_value(i) : 0.0f) << i;
        }
    }
}

// A full disk refuses whole frames only: every frame the header describes pairs the two tracks'
// samples of one instant, and outputs dropped without finalising still leave a valid file.
TEST(StereoOutput, AFileThatStopsGrowingKeepsWholeFramesAndItsChannels) {
    if (!test::FileSizeLimit::kAvailable) GTEST_SKIP() << "no file-size limit";
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.bytes);
        test::TempDir dir;
        const std::string path = dir.file("full.wav");
        const std::size_t limit = layout.header + 3 * 8192 + 3;  // inside a frame
        {
            test::FileSizeLimit size_limit(limit);
            auto outputs = open_stereo_outputs(path, layout.encoding, 16000, 16000);
            ASSERT_TRUE(outputs) << outputs.error();
            bool refused = false;
            for (std::size_t from = 0; from < 40000; from += 777) {
                refused |= !outputs->left->write(run_of(left_value, from, 777));
                refused |= !outputs->right->write(run_of(right_value, from, 777));
            }
            EXPECT_TRUE(refused);
            EXPECT_EQ(outputs->left->first_failure(), "File too large");
            // Released unfinalised.
        }
        const auto bytes = read_bytes(path);
        const std::uint32_t data = u32_at(bytes, layout.data_size);
        EXPECT_EQ(data % (2 * layout.bytes), 0u);
        EXPECT_EQ(data, (limit - layout.header) / (2 * layout.bytes) * (2 * layout.bytes));
        EXPECT_EQ(u32_at(bytes, 4), data + layout.header - 8);
        const std::size_t frames = data / (2 * layout.bytes);
        for (std::size_t f = 0; f < frames; ++f) {
            const float left = sample_at(layout, bytes, 2 * f);
            ASSERT_EQ(sample_at(layout, bytes, 2 * f + 1), -left - 0.25f) << f;
        }
    }
}

}  // namespace
}  // namespace capture::mixer
