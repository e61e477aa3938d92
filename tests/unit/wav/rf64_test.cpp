// Files that pass the RIFF size limit: the JUNK room, the turn into RF64, and when the recorder
// asks for the room. The limit is lowered so that it is passed in kilobytes, and the files are
// read back by sox, an independent reader.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/dsp/pcm16.hpp"
#include "capture/wav/wav_writer.hpp"
#include "fakes/test_files.hpp"

namespace capture::mixer {
namespace {

using test::read_bytes;
using test::TempDir;
using test::u32_at;

std::uint64_t u64_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return std::uint64_t{u32_at(bytes, offset)} | std::uint64_t{u32_at(bytes, offset + 4)} << 32;
}

std::string id_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return {reinterpret_cast<const char*>(bytes.data() + offset), 4};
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

bool have_sox() {
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

// What sox makes of a file: frames its header declares, and the samples it decodes.
struct SoxView {
    std::uint64_t frames = 0;
    std::vector<float> samples;
};

std::optional<SoxView> sox_view(const std::string& path) {
    const auto frames = output_of("sox --i -s '" + path + "' 2>/dev/null");
    const auto raw = output_of("sox '" + path + "' -t f32 - 2>/dev/null");
    if (!frames || !raw) return std::nullopt;
    SoxView view{std::stoull(*frames), std::vector<float>(raw->size() / 4)};
    std::memcpy(view.samples.data(), raw->data(), view.samples.size() * 4);
    return view;
}

float ramp(std::size_t i) {
    return static_cast<float>(i % 1000) * 0.001f - 0.5f;
}

// The first `count` samples of the ramp as a file of `encoding` holds them.
std::vector<float> stored_ramp(std::size_t count, OutputEncoding encoding) {
    std::vector<float> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(encoding == OutputEncoding::Float32 ? ramp(i) : to_pcm16(ramp(i)) / 32768.0f);
    }
    return out;
}

// sox passes samples through 32-bit integers, which rounds floats near 0: a tolerance far below
// any wrong sample.
bool decodes_to(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size()) {
        ADD_FAILURE() << "sox decodes " << got.size() << " samples, expected " << want.size();
        return false;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::fabs(got[i] - want[i]) > 1e-6f) {
            ADD_FAILURE() << "sample " << i << ": " << got[i] << ", expected " << want[i];
            return false;
        }
    }
    return true;
}

TEST(Rf64Header, JunkRoomSitsBetweenWaveAndTheFmtChunkOfThePlainHeader) {
    for (const OutputEncoding encoding : {OutputEncoding::Float32, OutputEncoding::Pcm16}) {
        const WavFormat format{48000, 2, encoding};
        const WavHeader plain = wav_header(format, 80);
        const WavHeader junk = wav_header(format, 80, WavContainer::RiffWithJunk);
        const auto p = plain.bytes();
        const auto j = junk.bytes();
        ASSERT_EQ(j.size(), p.size() + 36);
        const std::vector<std::uint8_t> bytes(j.begin(), j.end());
        EXPECT_EQ(id_at(bytes, 0), "RIFF");
        EXPECT_EQ(u32_at(bytes, 4), j.size() - 8 + 80);
        EXPECT_EQ(id_at(bytes, 8), "WAVE");
        EXPECT_EQ(id_at(bytes, 12), "JUNK");
        EXPECT_EQ(u32_at(bytes, 16), 28u);
        for (std::size_t i = 20; i < 48; ++i) EXPECT_EQ(bytes[i], 0) << i;
        // From the fmt chunk on, the plain header's bytes, sizes included.
        EXPECT_TRUE(std::equal(p.begin() + 12, p.end(), j.begin() + 48));
    }
}

TEST(Rf64Header, Ds64TakesTheJunkChunksPlaceAndHoldsTheSizes) {
    const WavFormat format{48000, 2, OutputEncoding::Float32};
    const std::uint64_t data = 5'000'000'000;  // past 4 GiB
    const WavHeader rf64 = wav_header(format, data, WavContainer::Rf64);
    const auto b = rf64.bytes();
    const std::vector<std::uint8_t> bytes(b.begin(), b.end());
    ASSERT_EQ(bytes.size(), 104u);
    EXPECT_EQ(id_at(bytes, 0), "RF64");
    EXPECT_EQ(u32_at(bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(id_at(bytes, 8), "WAVE");
    EXPECT_EQ(id_at(bytes, 12), "ds64");
    EXPECT_EQ(u32_at(bytes, 16), 28u);
    EXPECT_EQ(u64_at(bytes, 20), 96 + data);  // RIFF size
    EXPECT_EQ(u64_at(bytes, 28), data);       // data size
    EXPECT_EQ(u64_at(bytes, 36), data / 8);   // sample count: frames
    EXPECT_EQ(u32_at(bytes, 44), 0u);         // table length
    EXPECT_EQ(id_at(bytes, 48), "fmt ");
    EXPECT_EQ(id_at(bytes, 96), "data");
    EXPECT_EQ(u32_at(bytes, 100), 0xFFFFFFFFu);
}

struct PastTheLimitCase {
    const char* name;
    WavFormat format;
    bool reserve;
};

// A file written a little past a lowered limit, read back by sox after every write-out and once
// finalised: with the room it goes on as RF64 and holds every sample; without it, it stays the
// plain RIFF file it was and refuses what no longer fits.
TEST(Rf64Writer, PastTheLimitTheFileGoesOnAsRf64AndSoxReadsItAtEveryWriteOut) {
    if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    constexpr std::uint32_t kLimit = 40000;  // RIFF size field limit: 40 kB of data
    const PastTheLimitCase cases[] = {
        {"f32 mono, room", {16000, 1, OutputEncoding::Float32}, true},
        {"f32 stereo, room", {48000, 2, OutputEncoding::Float32}, true},
        {"s16 mono, room", {16000, 1, OutputEncoding::Pcm16}, true},
        {"s16 stereo, room", {48000, 2, OutputEncoding::Pcm16}, true},
        {"f32 stereo, no room", {48000, 2, OutputEncoding::Float32}, false},
        {"s16 mono, no room", {16000, 1, OutputEncoding::Pcm16}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.file("a.wav");
        const bool f32 = c.format.encoding == OutputEncoding::Float32;
        const std::size_t sample_bytes = f32 ? 4 : 2;
        const std::size_t frame_bytes = sample_bytes * c.format.channels;
        const std::size_t header_bytes = (f32 ? 68 : 44) + (c.reserve ? 36 : 0);
        auto writer = WavWriter::create(path, c.format, platform::CreateMode::Truncate,
                                        {.reserve_rf64 = c.reserve, .riff_size_limit = kLimit});
        ASSERT_TRUE(writer) << writer.error();

        // Twice the limit's worth, written as frames (a mono file sample by sample).
        const std::size_t frames = 2 * kLimit / frame_bytes;
        std::size_t refused = 0;
        std::size_t checked = 0;
        bool saw_plain = false;
        bool saw_rf64 = false;
        std::uint64_t last_size = header_bytes;
        for (std::size_t f = 0; f < frames; ++f) {
            std::vector<float> frame;
            for (std::size_t ch = 0; ch < c.format.channels; ++ch) {
                frame.push_back(ramp(f * c.format.channels + ch));
            }
            const bool taken = c.format.channels == 1 ? writer->write_sample(frame[0]).has_value()
                                                      : writer->write_frames(frame).has_value();
            if (!taken) {
                ++refused;
                continue;
            }
            const std::uint64_t size = std::filesystem::file_size(path);
            if (size == last_size) continue;
            // A write-out: the file as it stands now is whole and readable.
            last_size = size;
            ++checked;
            const auto bytes = read_bytes(path);
            const std::uint64_t on_file = writer->data_bytes_on_file();
            ASSERT_EQ(bytes.size(), header_bytes + on_file);
            const bool rf64 = id_at(bytes, 0) == "RF64";
            (rf64 ? saw_rf64 : saw_plain) = true;
            EXPECT_EQ(rf64, c.reserve && on_file + header_bytes - 8 > kLimit);
            const auto view = sox_view(path);
            ASSERT_TRUE(view) << "sox cannot read the file at " << on_file << " bytes";
            EXPECT_EQ(view->frames, on_file / frame_bytes);
            EXPECT_TRUE(
                decodes_to(view->samples, stored_ramp(on_file / sample_bytes, c.format.encoding)));
        }
        ASSERT_TRUE(writer->finalize());
        EXPECT_GT(checked, 3u);
        EXPECT_TRUE(saw_plain);
        EXPECT_EQ(saw_rf64, c.reserve);
        EXPECT_EQ(refused > 0, !c.reserve);

        const auto bytes = read_bytes(path);
        const auto view = sox_view(path);
        ASSERT_TRUE(view);
        if (c.reserve) {
            EXPECT_EQ(id_at(bytes, 0), "RF64");
            EXPECT_EQ(id_at(bytes, 12), "ds64");
            EXPECT_EQ(u64_at(bytes, 28), frames * frame_bytes);
            EXPECT_EQ(view->frames, frames);
            EXPECT_TRUE(decodes_to(view->samples,
                                   stored_ramp(frames * c.format.channels, c.format.encoding)));
        } else {
            // Today's file: plain RIFF, full to the limit in whole frames.
            EXPECT_EQ(id_at(bytes, 0), "RIFF");
            EXPECT_EQ(id_at(bytes, 12), "fmt ");
            EXPECT_LE(u32_at(bytes, 4), kLimit);
            EXPECT_GT(u32_at(bytes, 4) + frame_bytes, kLimit);
            EXPECT_EQ(view->frames, (bytes.size() - header_bytes) / frame_bytes);
        }
    }
}

struct RoomCase {
    const char* name;
    WavFormat format;
    std::optional<std::uint64_t> frames;
    bool reserved;
};

// Which recordings keep the room: any without a length, and those whose length at their rate and
// format could take the file past 4 GiB - 1 bytes.
TEST(Rf64Room, OnlyARecordingThatMayPassTheLimitReservesIt) {
    using enum OutputEncoding;
    constexpr std::uint64_t kDay = 86400;
    // Frames a 48 kHz two-channel float file takes to 4 GiB - 1 bytes with its 68-byte header.
    constexpr std::uint64_t kLastF32StereoFrames = (0xFFFFFFFFull - 68) / 8;
    const RoomCase cases[] = {
        {"no length", {16000, 1, Float32}, std::nullopt, true},
        {"no length, s16", {8000, 1, Pcm16}, std::nullopt, true},
        {"30 s, 16 kHz f32 mono", {16000, 1, Float32}, 30 * 16000, false},
        {"0 s", {48000, 2, Float32}, 0, false},
        {"3 h, 48 kHz f32 stereo", {48000, 2, Float32}, 3 * 3600 * 48000, false},
        {"3.2 h, 48 kHz f32 stereo", {48000, 2, Float32}, 3 * 3600 * 48000 + 720 * 48000, true},
        {"last frame that fits, f32 stereo", {48000, 2, Float32}, kLastF32StereoFrames, false},
        {"one frame more, f32 stereo", {48000, 2, Float32}, kLastF32StereoFrames + 1, true},
        {"24 h, 8 kHz f32 mono", {8000, 1, Float32}, kDay * 8000, false},
        {"24 h, 16 kHz f32 mono", {16000, 1, Float32}, kDay * 16000, true},
        {"24 h, 16 kHz s16 mono", {16000, 1, Pcm16}, kDay * 16000, false},
        {"24 h, 16 kHz s16 stereo", {16000, 2, Pcm16}, kDay * 16000, true},
        {"24 h, 48 kHz s16 mono", {48000, 1, Pcm16}, kDay * 48000, true},
        {"24 h, 48 kHz f32 stereo", {48000, 2, Float32}, kDay * 48000, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rf64_room_needed(c.format, c.frames), c.reserved) << c.name;
    }
}

TEST(Rf64Writer, AReservingFileBelowTheLimitIsPlainRiffWithJunk) {
    TempDir dir;
    const auto path = dir.file("a.wav");
    auto writer = WavWriter::create(path, kRecordingFormat, platform::CreateMode::Truncate,
                                    {.reserve_rf64 = true});
    ASSERT_TRUE(writer);
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(writer->write_sample(ramp(i)));
    ASSERT_TRUE(writer->finalize());
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 104u + 3000 * 4);
    const WavHeader want = wav_header(kRecordingFormat, 3000 * 4, WavContainer::RiffWithJunk);
    EXPECT_TRUE(std::equal(want.bytes().begin(), want.bytes().end(), bytes.begin()));
    if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    const auto view = sox_view(path);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->frames, 3000u);
}

}  // namespace
}  // namespace capture::mixer
