#include "capture/wav/wav_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "fakes/test_files.hpp"

namespace capture::mixer {
namespace {

using test::read_bytes;
using test::TempDir;
using test::u32_at;

// The header of a 16 kHz mono float file, with both size fields 0 (see header_with_sizes).
const std::vector<std::uint8_t> kEmptyHeader = {
    'R',  'I',  'F',  'F',  0x00, 0x00, 0x00, 0x00, 'W',  'A',  'V',  'E',  'f',  'm',
    't',  ' ',  0x28, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x01, 0x00, 0x80, 0x3E, 0x00, 0x00,
    0x00, 0xFA, 0x00, 0x00, 0x04, 0x00, 0x20, 0x00, 0x16, 0x00, 0x20, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
    0x00, 0x38, 0x9B, 0x71, 'd',  'a',  't',  'a',  0x00, 0x00, 0x00, 0x00};

std::vector<std::uint8_t> header_with_sizes(std::uint32_t data_bytes) {
    auto h = kEmptyHeader;
    const std::uint32_t riff = 60 + data_bytes;
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
        h[64 + i] = static_cast<std::uint8_t>(data_bytes >> (8 * i));
    }
    return h;
}

void append_sample(std::vector<std::uint8_t>& bytes, float sample) {
    const auto bits = std::bit_cast<std::uint32_t>(sample);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

float ramp(std::size_t i) {
    return static_cast<float>(i) * 0.25f - 100.0f;
}

WavWriter create_or_fail(const std::string& path) {
    auto writer = WavWriter::create(path, kRecordingFormat);
    if (!writer) throw std::runtime_error(writer.error());
    return std::move(*writer);
}

TEST(WavWriter, EmptyFileIsTheBareHeaderWithSizes) {
    TempDir dir;
    const auto path = dir.file("a.wav");
    auto writer = create_or_fail(path);
    ASSERT_TRUE(writer.finalize());
    EXPECT_EQ(read_bytes(path), header_with_sizes(0));
    EXPECT_EQ(u32_at(read_bytes(path), 4), 60u);
}

TEST(WavWriter, NonEmptyFileHoldsHeaderAndSamplesExactly) {
    TempDir dir;
    const auto path = dir.file("a.wav");
    auto writer = create_or_fail(path);
    auto expected = header_with_sizes(12);
    for (float s : {1.0f, -0.5f, 2.5f}) {
        ASSERT_TRUE(writer.write_sample(s));
        append_sample(expected, s);
    }
    ASSERT_TRUE(writer.finalize());
    EXPECT_EQ(read_bytes(path), expected);
}

TEST(WavWriter, SamplesAreStoredBitExact) {
    TempDir dir;
    const auto path = dir.file("a.wav");
    const std::vector<std::uint32_t> patterns = {
        0x7FC00001,  // quiet NaN with a payload
        0xFFC0BEEF,  // negative quiet NaN with a payload
        0x7F800000,  // +inf
        0xFF800000,  // -inf
        0x80000000,  // -0.0
        0x00000001,  // smallest subnormal
        0x40A00000,  // 5.0: no clamping to [-1, 1]
        0xC47A0000,  // -1000.0
        0x3F800001,  // just above 1.0
    };
    auto writer = create_or_fail(path);
    for (auto bits : patterns) ASSERT_TRUE(writer.write_sample(std::bit_cast<float>(bits)));
    ASSERT_TRUE(writer.finalize());
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 68 + 4 * patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(u32_at(bytes, 68 + 4 * i), patterns[i]) << "sample " << i;
    }
}

// While samples flow the file grows in whole 8192-byte blocks, and after each block its header
// describes exactly the samples on the file: a process that ends at any moment leaves a valid file.
TEST(WavWriter, FileGrowsInWholeBlocksWithAHeaderThatIsAlwaysCurrent) {
    TempDir dir;
    const auto path = dir.file("a.wav");
    auto writer = create_or_fail(path);
    EXPECT_EQ(read_bytes(path), header_with_sizes(0));  // a valid empty file from the start

    // (samples written so far, expected file length before finalisation)
    const std::vector<std::pair<std::size_t, std::uintmax_t>> steps = {
        {2031, 68}, {2032, 8192}, {4079, 8192}, {4080, 16384}, {5000, 16384}};
    std::size_t written = 0;
    for (auto [target, length] : steps) {
        for (; written < target; ++written) ASSERT_TRUE(writer.write_sample(ramp(written)));
        const auto bytes = read_bytes(path);
        ASSERT_EQ(bytes.size(), length) << "after " << target << " samples";
        const auto on_file = static_cast<std::uint32_t>(length - 68);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 68),
                  header_with_sizes(on_file))
            << "after " << target << " samples";
        EXPECT_EQ(writer.data_bytes_on_file(), on_file);
    }
    // The first block is the header and exactly 2031 samples.
    EXPECT_EQ(test::f32_at(read_bytes(path), 8192 - 4), ramp(2030));

    ASSERT_TRUE(writer.finalize());
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 68 + 4 * 5000u);
    EXPECT_EQ(u32_at(bytes, 4), 60 + 4 * 5000u);
    EXPECT_EQ(u32_at(bytes, 64), 4 * 5000u);
    for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(test::f32_at(bytes, 68 + 4 * i), ramp(i));
}

TEST(WavWriter, WriterDroppedUnfinalisedLeavesTheSameFileAsFinalise) {
    for (std::size_t n : {0u, 7u, 2031u, 2032u, 6000u}) {
        TempDir dir;
        const auto kept = dir.file("finalised.wav");
        const auto dropped = dir.file("dropped.wav");
        {
            auto a = create_or_fail(kept);
            auto b = create_or_fail(dropped);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_TRUE(a.write_sample(ramp(i)));
                ASSERT_TRUE(b.write_sample(ramp(i)));
            }
            ASSERT_TRUE(a.finalize());
        }
        const auto bytes = read_bytes(dropped);
        EXPECT_EQ(bytes, read_bytes(kept)) << n << " samples";
        EXPECT_EQ(bytes.size(), 68 + 4 * n);
        EXPECT_EQ(u32_at(bytes, 64), 4 * n);
    }
}

TEST(WavWriter, MoveAssignmentFinalisesTheWriterItReplaces) {
    TempDir dir;
    auto first = create_or_fail(dir.file("first.wav"));
    ASSERT_TRUE(first.write_sample(0.5f));
    first = create_or_fail(dir.file("second.wav"));
    EXPECT_EQ(read_bytes(dir.file("first.wav")).size(), 72u);
    ASSERT_TRUE(first.finalize());
    EXPECT_EQ(read_bytes(dir.file("second.wav")), header_with_sizes(0));
}

TEST(WavWriter, CreateTruncatesAnExistingFile) {
    TempDir dir;
    const auto path = dir.file("a.wav");
    std::ofstream(path) << std::string(10000, 'x');
    {
        auto writer = create_or_fail(path);
        EXPECT_EQ(read_bytes(path), header_with_sizes(0));  // old content gone, only the header
    }
    EXPECT_EQ(read_bytes(path), header_with_sizes(0));
}

TEST(WavWriter, NewFileModeIs0666LessTheUmask) {
    TempDir dir;
    const mode_t old_mask = ::umask(027);
    auto writer = WavWriter::create(dir.file("a.wav"), kRecordingFormat);
    ::umask(old_mask);
    ASSERT_TRUE(writer);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("a.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(WavWriter, CreateFailuresCarryTheSystemText) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("missing/a.wav"), "No such file or directory (os error 2)"},
        {dir.file("sub"), "Is a directory (os error 21)"},
        {"", "No such file or directory (os error 2)"},
    };
    for (const auto& [path, text] : cases) {
        auto writer = WavWriter::create(path, kRecordingFormat);
        ASSERT_FALSE(writer) << path;
        EXPECT_EQ(writer.error(), text) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

#ifndef _WIN32
std::string text_of(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What each creation mode does with what may be at the name: nothing, a regular file, a link to
// a file, a dangling link, a FIFO. A link is never written through (the file it points to keeps
// its bytes, a dangling one's target is never created), a taken name fails with EEXIST in the
// exclusive mode, and only a regular file is replaced in the replacing one.
TEST(WavWriter, CreationModesNeverWriteThroughALinkAndReplaceOnlyWhatTheyMay) {
    using platform::CreateMode;
    enum class At { Nothing, File, LinkToFile, DanglingLink, Fifo };
    struct Case {
        CreateMode mode;
        At at;
        const char* error;  // empty: created, only the header in it
    };
    const Case cases[] = {
        {CreateMode::Exclusive, At::Nothing, ""},
        {CreateMode::Exclusive, At::File, "File exists (os error 17)"},
        {CreateMode::Exclusive, At::LinkToFile, "File exists (os error 17)"},
        {CreateMode::Exclusive, At::DanglingLink, "File exists (os error 17)"},
        {CreateMode::Exclusive, At::Fifo, "File exists (os error 17)"},
        {CreateMode::Replace, At::Nothing, ""},
        {CreateMode::Replace, At::File, ""},
        {CreateMode::Replace, At::LinkToFile, "Too many levels of symbolic links (os error 40)"},
        {CreateMode::Replace, At::DanglingLink, "Too many levels of symbolic links (os error 40)"},
        // Without a reader a FIFO refuses at once rather than holding the open.
        {CreateMode::Replace, At::Fifo, "No such device or address (os error 6)"},
        {CreateMode::Truncate, At::Nothing, ""},
        {CreateMode::Truncate, At::File, ""},
        {CreateMode::Truncate, At::LinkToFile, "Too many levels of symbolic links (os error 40)"},
        {CreateMode::Truncate, At::DanglingLink, "Too many levels of symbolic links (os error 40)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("a.wav");
        const std::string target = dir.file("target.txt");
        if (c.at == At::File || c.at == At::LinkToFile) {
            std::ofstream(c.at == At::File ? path : target) << "keep me";
        }
        if (c.at == At::LinkToFile || c.at == At::DanglingLink) {
            std::filesystem::create_symlink(target, path);
        }
        if (c.at == At::Fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        const auto what = ::testing::Message() << "mode " << static_cast<int>(c.mode) << ", at "
                                               << static_cast<int>(c.at);
        {
            auto writer = WavWriter::create(path, kRecordingFormat, c.mode);
            if (std::string(c.error).empty()) {
                ASSERT_TRUE(writer) << what << ": " << writer.error();
            } else {
                ASSERT_FALSE(writer) << what;
                EXPECT_EQ(writer.error(), c.error) << what;
            }
        }
        if (std::string(c.error).empty()) {
            EXPECT_EQ(read_bytes(path), header_with_sizes(0)) << what;
        } else if (c.at == At::File) {
            EXPECT_EQ(text_of(path), "keep me") << what;
        }
        if (c.at == At::LinkToFile) {
            EXPECT_EQ(text_of(target), "keep me") << what;
        }
        if (c.at == At::DanglingLink) {
            EXPECT_FALSE(std::filesystem::exists(target)) << what;
        }
        if (c.at == At::LinkToFile || c.at == At::DanglingLink) {
            EXPECT_TRUE(std::filesystem::is_symlink(path)) << what;
        }
    }
}
#endif

// A file that cannot take its header is no WAV file: a plain file is removed again, anything else
// (a device) is left alone.
TEST(WavWriter, CreateFailsWhenTheHeaderCannotBeWritten) {
    TempDir dir;
    {
        test::FileSizeLimit limit(40);
        auto writer = WavWriter::create(dir.file("a.wav"), kRecordingFormat);
        ASSERT_FALSE(writer);
        EXPECT_EQ(writer.error(), "File too large (os error 27)");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.wav")));

    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto full = WavWriter::create("/dev/full", kRecordingFormat);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "No space left on device (os error 28)");
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST(WavWriter, RefusesFormatsItCannotWrite) {
    TempDir dir;
    for (OutputEncoding encoding : {OutputEncoding::Float32, OutputEncoding::Pcm16}) {
        for (WavFormat f : {WavFormat{16000, 0, encoding}, WavFormat{16000, 19, encoding}}) {
            auto refused = WavWriter::create(dir.file("a.wav"), f);
            ASSERT_FALSE(refused) << f.channels;
            EXPECT_EQ(refused.error(),
                      "unsupported WAV channel count: " + std::to_string(f.channels));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.wav")));
}

TEST(WavWriter, UnfinishedFrameIsReportedAfterTheSizesAreWritten) {
    TempDir dir;
    const auto path = dir.file("stereo.wav");
    auto writer = WavWriter::create(path, WavFormat{48000, 2, OutputEncoding::Float32});
    ASSERT_TRUE(writer);
    for (float s : {0.1f, 0.2f, 0.3f}) ASSERT_TRUE(writer->write_sample(s));
    auto result = writer->finalize();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "the number of samples written is not a multiple of the number of channels");
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 68 + 12u);
    EXPECT_EQ(u32_at(bytes, 4), 72u);
    EXPECT_EQ(u32_at(bytes, 64), 12u);
    EXPECT_EQ(u32_at(bytes, 28), 48000u * 2 * 4);  // nAvgBytesPerSec
    EXPECT_EQ(u32_at(bytes, 40), 3u);              // front left + front right
}

// After a failed write the writer asks the system again only once per buffer's worth of samples;
// refused samples are not counted; once there is room again it carries on where the file ends.
TEST(WavWriter, AfterAFailedWriteRetriesOncePerBufferAndCountsOnlyWhatReachedTheFile) {
    if (!test::write_calls_of_this_thread()) GTEST_SKIP() << "no per-thread write counts";
    constexpr std::size_t kPerBuffer = 8192 / 4;
    constexpr std::size_t kFitting = 8175;  // the fourth block's samples fail to go out
    TempDir dir;
    const auto path = dir.file("limited.wav");
    std::optional<WavWriter> writer;
    std::vector<float> kept;  // the samples the file must end up holding, in order
    std::size_t next = 0;
    {
        test::FileSizeLimit limit(3 * 8192);
        writer.emplace(create_or_fail(path));
        for (; next < kFitting; ++next) {
            ASSERT_TRUE(writer->write_sample(ramp(next)));
            kept.push_back(ramp(next));  // the last 2048 wait in the buffer
        }
        const auto calls_before = *test::write_calls_of_this_thread();
        constexpr std::size_t kRetries = 10;
        for (std::size_t i = 0; i < kRetries * (kPerBuffer + 1); ++i, ++next) {
            auto refused = writer->write_sample(ramp(next));
            ASSERT_FALSE(refused) << i;
            EXPECT_EQ(refused.error(), "File too large (os error 27)");
        }
        EXPECT_LE(*test::write_calls_of_this_thread() - calls_before, kRetries);
        EXPECT_EQ(writer->data_bytes_on_file(), 3 * 8192 - 68);
        EXPECT_EQ(writer->first_failure(), "File too large");
    }
    // Room again: within a buffer's worth of samples the writer retries and carries on.
    std::size_t refused = 0;
    for (; kept.size() < kFitting + 3000; ++next) {
        if (writer->write_sample(ramp(next))) {
            kept.push_back(ramp(next));
        } else {
            ++refused;
        }
    }
    EXPECT_LE(refused, kPerBuffer);
    ASSERT_TRUE(writer->finalize());
    EXPECT_EQ(writer->first_failure(), "File too large");  // the file still lacks what was refused

    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 68 + 4 * kept.size());
    EXPECT_EQ(u32_at(bytes, 64), 4 * kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(test::f32_at(bytes, 68 + 4 * i), kept[i]);
}

TEST(WavWriter, FileSizeLimitLeavesAHeaderThatDescribesTheSamplesOnDisk) {
    struct Case {
        rlim_t limit;
        std::size_t first_refused;  // index of the first sample whose write fails
    };
    // Whole blocks; a limit in the middle of a sample; a limit inside the first block.
    const std::vector<Case> cases = {{3 * 8192, 8175}, {3 * 8192 + 2, 8175}, {100, 2031}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.file("limited.wav");
        std::optional<std::size_t> first_refused;
        std::expected<void, std::string> finalised;
        {
            test::FileSizeLimit limit(c.limit);
            auto writer = create_or_fail(path);
            for (std::size_t i = 0; i < 10000; ++i) {
                auto written = writer.write_sample(ramp(i));
                if (!written && !first_refused) {
                    first_refused = i;
                    EXPECT_EQ(written.error(), "File too large (os error 27)");
                }
            }
            finalised = writer.finalize();
        }
        ASSERT_FALSE(finalised) << c.limit;
        EXPECT_EQ(finalised.error(), "File too large (os error 27)");
        EXPECT_EQ(first_refused, c.first_refused) << c.limit;

        const auto bytes = read_bytes(path);
        ASSERT_EQ(bytes.size(), c.limit);
        const std::uint32_t whole_samples = static_cast<std::uint32_t>((c.limit - 68) / 4);
        EXPECT_EQ(u32_at(bytes, 4), 60 + 4 * whole_samples) << c.limit;
        EXPECT_EQ(u32_at(bytes, 64), 4 * whole_samples) << c.limit;
        for (std::size_t i = 0; i < whole_samples; ++i) {
            ASSERT_EQ(test::f32_at(bytes, 68 + 4 * i), ramp(i)) << c.limit;
        }
    }
}

}  // namespace
}  // namespace capture::mixer
