// The recorder's mono float files as general readers want them: front centre and a fact chunk
// that follows the sizes, in every container; the test program's minimal header is untouched.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "capture/wav/wav_writer.hpp"
#include "fakes/test_files.hpp"

namespace capture::mixer {
namespace {

using test::read_bytes;
using test::TempDir;
using test::u32_at;

constexpr WavFormat kDescribedMono{16000, 1, OutputEncoding::Float32, WavHeaderStyle::Described};

std::string id_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return {reinterpret_cast<const char*>(bytes.data() + offset), 4};
}

std::vector<std::uint8_t> header_bytes(WavFormat format, std::uint64_t data,
                                       WavContainer container) {
    const WavHeader header = wav_header(format, data, container);
    return {header.bytes().begin(), header.bytes().end()};
}

// Where the fmt chunk starts, after the room for RF64 if any.
std::size_t fmt_offset(const std::vector<std::uint8_t>& bytes) {
    return id_at(bytes, 12) == "fmt " ? 12 : 48;
}

TEST(DescribedHeader, MonoFloatIsFrontCentreWithAFactChunkInEveryContainer) {
    struct Case {
        const char* name;
        WavContainer container;
        std::uint64_t data;
        std::size_t size;
        std::uint32_t fact_frames;
        std::uint32_t riff_size;
    };
    const Case cases[] = {
        {"riff", WavContainer::Riff, 4000, 80, 1000, 72 + 4000},
        {"riff with junk", WavContainer::RiffWithJunk, 4000, 116, 1000, 108 + 4000},
        // Past 4 GiB the frame count lives in ds64 alone.
        {"rf64", WavContainer::Rf64, 5'000'000'000, 116, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        const auto bytes = header_bytes(kDescribedMono, c.data, c.container);
        ASSERT_EQ(bytes.size(), c.size) << c.name;
        const std::size_t fmt = fmt_offset(bytes);
        EXPECT_EQ(u32_at(bytes, 4), c.riff_size) << c.name;
        EXPECT_EQ(id_at(bytes, fmt), "fmt ") << c.name;
        EXPECT_EQ(u32_at(bytes, fmt + 28), 0x4u) << c.name << ": channel mask";
        EXPECT_EQ(id_at(bytes, fmt + 48), "fact") << c.name;
        EXPECT_EQ(u32_at(bytes, fmt + 52), 4u) << c.name;
        EXPECT_EQ(u32_at(bytes, fmt + 56), c.fact_frames) << c.name;
        EXPECT_EQ(id_at(bytes, fmt + 60), "data") << c.name;
    }
}

TEST(DescribedHeader, LeavesTheMinimalAndThePcmHeadersAlone) {
    // The test program's float header: front left, no fact chunk, 68 bytes.
    const auto minimal = header_bytes(kRecordingFormat, 400, WavContainer::Riff);
    ASSERT_EQ(minimal.size(), kWavHeaderBytes);
    EXPECT_EQ(u32_at(minimal, 40), 1u);
    EXPECT_EQ(id_at(minimal, 60), "data");
    // PCM needs no fact chunk and has no channel mask: both styles write the same bytes.
    for (const std::uint16_t channels : {1, 2}) {
        const WavFormat pcm{16000, channels, OutputEncoding::Pcm16};
        WavFormat described = pcm;
        described.style = WavHeaderStyle::Described;
        EXPECT_EQ(header_bytes(pcm, 400, WavContainer::Riff),
                  header_bytes(described, 400, WavContainer::Riff));
    }
    // Two float channels stay front left and right.
    const auto stereo = header_bytes({16000, 2, OutputEncoding::Float32, WavHeaderStyle::Described},
                                     800, WavContainer::Riff);
    EXPECT_EQ(u32_at(stereo, 40), 0x3u);
}

TEST(DescribedHeader, FactFollowsTheSamplesOnFileAtEveryWriteOutAndAtTheEnd) {
    TempDir dir;
    const auto path = dir.file("mono.wav");
    // A lowered RIFF limit takes the file into RF64 within a few blocks.
    auto writer = WavWriter::create(path, kDescribedMono, platform::CreateMode::Truncate,
                                    {.reserve_rf64 = true, .riff_size_limit = 40000});
    ASSERT_TRUE(writer);
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(writer->write_sample(0.25f));
    // Mid-run, as a crash would leave it: the header describes what is on the file.
    auto bytes = read_bytes(path);
    const std::uint64_t on_file = (bytes.size() - 116) / 4;
    ASSERT_GT(on_file, 0u);
    EXPECT_EQ(id_at(bytes, 0), "RIFF");
    EXPECT_EQ(u32_at(bytes, 48 + 56), on_file);
    EXPECT_EQ(u32_at(bytes, 112), on_file * 4);

    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(writer->write_sample(0.25f));
    ASSERT_TRUE(writer->finalize());
    bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 116u + 10000 * 4);
    EXPECT_EQ(id_at(bytes, 0), "RF64");
    EXPECT_EQ(u32_at(bytes, 48 + 56), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(bytes, 36), 10000u);  // ds64's sample count
}

// Everything a command prints on standard output; none when it fails.
std::optional<std::string> output_of(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

TEST(DescribedHeader, FfprobeSeesMonoAndSoxReadsEverySample) {
    TempDir dir;
    const auto path = dir.file("mono.wav");
    auto writer = WavWriter::create(path, kDescribedMono);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(writer->write_sample(0.5f));
    ASSERT_TRUE(writer->finalize());
    if (std::system("ffprobe -version >/dev/null 2>&1") == 0) {
        const auto layout = output_of(
            "ffprobe -v error -show_entries stream=channels,channel_layout -of csv=p=0 '" + path +
            "'");
        ASSERT_TRUE(layout);
        EXPECT_EQ(*layout, "1,mono\n");
    }
    if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    const auto samples = output_of("sox --i -s '" + path + "' 2>/dev/null");
    ASSERT_TRUE(samples);
    EXPECT_EQ(std::stoull(*samples), 3000u);
}

}  // namespace
}  // namespace capture::mixer
