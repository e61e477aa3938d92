// WAV streams for pipes: the open-ended header, bare PCM, and a reader that goes away.

#include "capture/output/wav_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/test_files.hpp"

namespace capture::mixer {
namespace {

using test::u32_at;

struct Collected {
    std::vector<std::uint8_t> bytes;
    std::size_t refuse_after = SIZE_MAX;  // blocks taken before the reader goes away
    std::size_t blocks = 0;
};

ByteSink sink_into(Collected& c) {
    return [&c](std::span<const std::uint8_t> bytes, std::string& reason) {
        if (c.blocks++ >= c.refuse_after) {
            reason = "Broken pipe";
            return false;
        }
        c.bytes.insert(c.bytes.end(), bytes.begin(), bytes.end());
        return true;
    };
}

TEST(WavStream, HeaderOfUnknownLengthThenTheSamples) {
    struct Case {
        const char* name;
        WavFormat format;
        std::size_t header;
        std::uint32_t mask;  // 0: a PCM header, which has none
    };
    const Case cases[] = {
        {"f32 mono", {16000, 1, OutputEncoding::Float32}, 68, 0x4},
        {"f32 stereo", {48000, 2, OutputEncoding::Float32}, 68, 0x3},
        {"s16 mono", {16000, 1, OutputEncoding::Pcm16}, 44, 0},
    };
    for (const auto& c : cases) {
        Collected got;
        auto stream = open_wav_stream(sink_into(got), c.format, false);
        ASSERT_TRUE(stream) << c.name;
        const std::vector<float> frames(4 * c.format.channels, 0.5f);
        ASSERT_TRUE((*stream)->write_frames(frames));
        ASSERT_TRUE((*stream)->finalize());
        const std::size_t width = c.format.encoding == OutputEncoding::Pcm16 ? 2 : 4;
        ASSERT_EQ(got.bytes.size(), c.header + frames.size() * width) << c.name;
        EXPECT_EQ(std::memcmp(got.bytes.data(), "RIFF", 4), 0) << c.name;
        EXPECT_EQ(u32_at(got.bytes, 4), 0xFFFFFFFFu) << c.name << ": RIFF size";
        EXPECT_EQ(std::memcmp(got.bytes.data() + c.header - 8, "data", 4), 0) << c.name;
        EXPECT_EQ(u32_at(got.bytes, c.header - 4), 0xFFFFFFFFu) << c.name << ": data size";
        EXPECT_EQ(u32_at(got.bytes, 24), c.format.sample_rate) << c.name;
        if (c.mask != 0) {
            EXPECT_EQ(u32_at(got.bytes, 40), c.mask) << c.name;
        }
        // The header stays what it was: a pipe cannot be rewound.
        EXPECT_EQ((*stream)->frames_on_file(), 4u) << c.name;
    }
}

TEST(WavStream, RawIsTheSamplesAloneAndAGoneReaderEndsTheStream) {
    Collected got;
    got.refuse_after = 2;
    auto stream = open_wav_stream(sink_into(got), {16000, 1, OutputEncoding::Pcm16}, true);
    ASSERT_TRUE(stream);
    const std::vector<float> block = {0.5f, -0.5f};
    ASSERT_TRUE((*stream)->write_frames(block));
    ASSERT_TRUE((*stream)->write_frames(block));
    EXPECT_EQ(got.bytes,
              (std::vector<std::uint8_t>{0x00, 0x40, 0x00, 0xC0, 0x00, 0x40, 0x00, 0xC0}));
    const auto refused = (*stream)->write_frames(block);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Broken pipe");
    // Not asked again once gone.
    EXPECT_FALSE((*stream)->write_frames(block));
    EXPECT_EQ(got.blocks, 3u);
    EXPECT_EQ((*stream)->frames_on_file(), 4u);
    EXPECT_EQ((*stream)->first_failure(), std::optional<std::string>("Broken pipe"));
}

}  // namespace
}  // namespace capture::mixer
