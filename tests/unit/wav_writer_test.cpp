#include "capture/wav_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <bit>
#include <csignal>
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

// The header of a 16 kHz mono float file before finalisation (both sizes 0).
const std::vector<std::uint8_t> kEmptyHeader = {
    'R',  'I',  'F',  'F',  0x00, 0x00, 0x00, 0x00, 'W',  'A',  'V',  'E',  'f',  'm',
    't',  ' ',  0x28, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x01, 0x00, 0x80, 0x3E, 0x00, 0x00,
    0x00, 0xFA, 0x00, 0x00, 0x04, 0x00, 0x20, 0x00, 0x16, 0x00, 0x20, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
    0x00, 0x38, 0x9B, 0x71, 'd',  'a',  't',  'a',  0x00, 0x00, 0x00, 0x00};

// Patches both little-endian size fields into a copy of the header. The RIFF size at byte 4 leaves
// out its own first 8 bytes, so it is 68 - 8 = 60 plus the data; the data size is at byte 64.
// Twelve data bytes give 72 and 12.
std::vector<std::uint8_t> header_with_sizes(std::uint32_t data_bytes) {
    auto h = kEmptyHeader;
    const std::uint32_t riff = 60 + data_bytes;
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
        h[64 + i] = static_cast<std::uint8_t>(data_bytes >> (8 * i));
    }
    return h;
}

// Shifting the bit pattern gives little-endian bytes whatever the host's order: 1.0f is 0x3F800000
// and is appended as 00 00 80 3F.
void append_sample(std::vector<std::uint8_t>& bytes, float sample) {
    const auto bits = std::bit_cast<std::uint32_t>(sample);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Steps of 0.25 are exact in a float over the indexes used here, and no two samples are equal, so
// a lost, doubled or moved sample shows up in an exact comparison.
float ramp(std::size_t i) {
    return static_cast<float>(i) * 0.25f - 100.0f;
}

// Throws because the ASSERT macros need a function returning void; the exception fails the calling
// test before an empty result can be dereferenced.
WavWriter create_or_fail(const std::string& path) {
    auto writer = WavWriter::create(path, kRecordingFormat);
    if (!writer) throw std::runtime_error(writer.error());
    return std::move(*writer);
}

std::uintmax_t file_size(const std::string& path) {
    return std::filesystem::file_size(path);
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
        // Compared as integers, since a NaN never equals itself as a float and -0.0 would pass for
        // 0.0.
        EXPECT_EQ(u32_at(bytes, 68 + 4 * i), patterns[i]) << "sample " << i;
    }
}

TEST(WavWriter, FileGrowsInWholeBufferBlocksWhileWriting) {
    TempDir dir;
    const auto path = dir.file("a.wav");
    auto writer = create_or_fail(path);
    EXPECT_EQ(file_size(path), 0u);  // the header waits in the buffer

    // (samples written so far, expected file length before finalisation)
    const std::vector<std::pair<std::size_t, std::uintmax_t>> steps = {
        {2031, 0}, {2032, 8192}, {4079, 8192}, {4080, 16384}, {5000, 16384}};
    std::size_t written = 0;
    for (auto [target, length] : steps) {
        for (; written < target; ++written) ASSERT_TRUE(writer.write_sample(ramp(written)));
        EXPECT_EQ(file_size(path), length) << "after " << target << " samples";
    }
    // The first block is the header (sizes still 0) and exactly 2031 samples.
    const auto first_block = read_bytes(path);
    EXPECT_TRUE(std::equal(kEmptyHeader.begin(), kEmptyHeader.end(), first_block.begin()));
    EXPECT_EQ(test::f32_at(first_block, 8192 - 4), ramp(2030));
    EXPECT_EQ(writer.data_bytes_on_file(), 4079u * 4);

    ASSERT_TRUE(writer.finalize());
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 68 + 4 * 5000u);
    EXPECT_EQ(u32_at(bytes, 4), 60 + 4 * 5000u);
    EXPECT_EQ(u32_at(bytes, 64), 4 * 5000u);
    for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(test::f32_at(bytes, 68 + 4 * i), ramp(i));
}

TEST(WavWriter, WriterDroppedUnfinalisedLeavesTheSameFileAsFinalise) {
    // Covers no samples, a part-filled buffer, one that is exactly full, the first sample beyond
    // it, and several blocks with a remainder.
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
            // Only a is finalised; b relies on its destructor, which is why the files are read
            // after the scope ends. Destroying a after finalize() must add nothing more.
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
    // The 0.5f sample is still in memory here. The assignment has to write it out before taking
    // over the new file, making first.wav 68 + 4 = 72 bytes.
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
        EXPECT_EQ(file_size(path), 0u);  // old content gone before anything is written
    }
    EXPECT_EQ(read_bytes(path), header_with_sizes(0));
}

TEST(WavWriter, NewFileModeIs0666LessTheUmask) {
    TempDir dir;
    // The umask belongs to the whole process, so it is restored before the first assertion that
    // could leave the test. 0666 without the bits of 027 is 0640.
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
    // A missing parent directory is an error, and create() must not make it on the way.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(WavWriter, RefusesFormatsItCannotWrite) {
    TempDir dir;
    // The first format has 16-bit samples, the second no channels.
    for (WavFormat f : {WavFormat{16000, 1, 16}, WavFormat{16000, 0, 32}}) {
        EXPECT_FALSE(WavWriter::create(dir.file("a.wav"), f));
    }
}

TEST(WavWriter, UnfinishedFrameIsReportedAfterTheSizesAreWritten) {
    TempDir dir;
    const auto path = dir.file("stereo.wav");
    auto writer = WavWriter::create(path, WavFormat{48000, 2, 32});
    ASSERT_TRUE(writer);
    // Three samples in two channels are one and a half frames. finalize() reports that, but all 12
    // data bytes stay in the file and in both sizes.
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

TEST(WavWriter, FullDeviceRefusesSamplesOnceTheBufferIsFull) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto writer = create_or_fail("/dev/full");
    for (std::size_t i = 0; i < 2031; ++i) ASSERT_TRUE(writer.write_sample(ramp(i)));
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto refused = writer.write_sample(1.0f);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "No space left on device (os error 28)");
    }
    EXPECT_EQ(writer.data_bytes_on_file(), 0u);
    auto finalised = writer.finalize();
    ASSERT_FALSE(finalised);
    EXPECT_EQ(finalised.error(), "No space left on device (os error 28)");
}

// Lowers the process's file-size limit for one scope, with SIGXFSZ ignored so that a write past
// the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = old_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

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
            FileSizeLimit limit(c.limit);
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
