// The FLAC and Opus writers, read back by the reference decoders' libraries (libFLAC's decoder,
// libopusfile): a finished file, a file as a kill leaves it, and a file whose disk fills up.

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>
#include <opusfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "capture/output/frame_writer.hpp"
#include "fakes/test_files.hpp"

namespace capture::mixer {
namespace {

using test::TempDir;

// A tone of `hz` in every channel (channel c at c + 1 times the amplitude / channels).
std::vector<float> tone(double hz, std::uint32_t rate, std::size_t frames, std::uint16_t channels) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        for (std::uint16_t c = 0; c < channels; ++c) {
            out[i * channels + c] = static_cast<float>(0.4 * v * (c + 1) / channels);
        }
    }
    return out;
}

struct Decoded {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::uint32_t bits = 0;
    std::uint64_t total_samples = 0;  // STREAMINFO's (0: unknown)
    bool md5_set = false;
    std::vector<float> samples;  // interleaved, scaled back to [-1, 1)
    bool error = false;
};

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
    auto& d = *static_cast<Decoded*>(data);
    const double scale = 1.0 / static_cast<double>(1u << (frame->header.bits_per_sample - 1));
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
        for (unsigned c = 0; c < frame->header.channels; ++c) {
            d.samples.push_back(static_cast<float>(buffer[c][i] * scale));
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    auto& d = *static_cast<Decoded*>(data);
    d.rate = m->data.stream_info.sample_rate;
    d.channels = static_cast<std::uint16_t>(m->data.stream_info.channels);
    d.bits = m->data.stream_info.bits_per_sample;
    d.total_samples = m->data.stream_info.total_samples;
    for (auto byte : m->data.stream_info.md5sum) d.md5_set = d.md5_set || byte != 0;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    static_cast<Decoded*>(data)->error = true;
}

// Decodes a FLAC file with libFLAC, checking the MD5 when STREAMINFO has one.
std::optional<Decoded> decode_flac(const std::string& path) {
    Decoded d;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), flac_write, flac_metadata, flac_error,
                                       &d) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        FLAC__stream_decoder_delete(decoder);
        return std::nullopt;
    }
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
    const bool md5_ok = FLAC__stream_decoder_finish(decoder) != 0;
    FLAC__stream_decoder_delete(decoder);
    if (!ok || !md5_ok || d.error) return std::nullopt;
    return d;
}

struct OpusDecoded {
    std::uint16_t channels = 0;
    std::int64_t total_48k = -1;  // op_pcm_total: from the final granule position
    std::vector<float> samples;   // 48 kHz, interleaved
};

std::optional<OpusDecoded> decode_opus(const std::string& path) {
    int error = 0;
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    if (!file) return std::nullopt;
    OpusDecoded d;
    d.channels = static_cast<std::uint16_t>(op_channel_count(file, -1));
    d.total_48k = op_pcm_total(file, -1);
    std::vector<float> chunk(5760 * 2);
    for (;;) {
        const int n = op_read_float(file, chunk.data(), static_cast<int>(chunk.size()), nullptr);
        if (n < 0) {
            op_free(file);
            return std::nullopt;
        }
        if (n == 0) break;
        d.samples.insert(d.samples.end(), chunk.begin(), chunk.begin() + n * d.channels);
    }
    op_free(file);
    return d;
}

// The strongest correlation of channel `c` with a sine of `hz` (amplitude of that sine).
double amplitude_of(const std::vector<float>& interleaved, std::uint16_t channels, std::uint16_t c,
                    double hz, double rate) {
    double s = 0, co = 0;
    const std::size_t frames = interleaved.size() / channels;
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = interleaved[i * channels + c];
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        s += x * std::sin(phase);
        co += x * std::cos(phase);
    }
    return 2.0 * std::hypot(s, co) / static_cast<double>(frames);
}

TEST(FlacWriter, FinishedFilesDecodeLosslesslyWithTheTotalAndTheMd5) {
    if (!file_type_built_in(FileType::Flac)) GTEST_SKIP() << "built without FLAC";
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint16_t channels;
        OutputEncoding encoding;
        double step;  // the quantisation step of the samples
    };
    const Case cases[] = {
        {"16 kHz mono s16", 16000, 1, OutputEncoding::Pcm16, 1.0 / 32768},
        {"48 kHz stereo s16", 48000, 2, OutputEncoding::Pcm16, 1.0 / 32768},
        {"16 kHz mono s24", 16000, 1, OutputEncoding::Pcm24, 1.0 / 8388608},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.file("a.flac");
        auto writer =
            create_encoded_writer(path, FileType::Flac, {c.rate, c.channels, c.encoding, 0},
                                  platform::CreateMode::Exclusive);
        ASSERT_TRUE(writer) << c.name << ": " << writer.error();
        const std::size_t frames = c.rate + 1234;  // not a whole number of FLAC blocks
        const auto input = tone(440, c.rate, frames, c.channels);
        // In uneven pieces, as the mixer hands them over.
        for (std::size_t at = 0; at < frames;) {
            const std::size_t n = std::min<std::size_t>(777, frames - at);
            ASSERT_TRUE(
                (*writer)->write_frames(std::span(input).subspan(at * c.channels, n * c.channels)));
            at += n;
        }
        ASSERT_TRUE((*writer)->finalize()) << c.name;
        EXPECT_EQ((*writer)->frames_on_file(), frames) << c.name;
        const auto decoded = decode_flac(path);
        ASSERT_TRUE(decoded) << c.name << ": libFLAC refused the file or its MD5";
        EXPECT_EQ(decoded->rate, c.rate) << c.name;
        EXPECT_EQ(decoded->channels, c.channels) << c.name;
        EXPECT_EQ(decoded->bits, c.encoding == OutputEncoding::Pcm24 ? 24u : 16u) << c.name;
        EXPECT_EQ(decoded->total_samples, frames) << c.name;
        EXPECT_TRUE(decoded->md5_set) << c.name;
        ASSERT_EQ(decoded->samples.size(), input.size()) << c.name;
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_NEAR(decoded->samples[i], input[i], c.step) << c.name << " sample " << i;
        }
    }
}

TEST(FlacWriter, AFileCutOffMidRunDecodesItsWholeFramesAndCountsThem) {
    if (!file_type_built_in(FileType::Flac)) GTEST_SKIP() << "built without FLAC";
    TempDir dir;
    const auto path = dir.file("cut.flac");
    auto writer = create_encoded_writer(path, FileType::Flac, {16000, 1, OutputEncoding::Pcm16, 0},
                                        platform::CreateMode::Exclusive);
    ASSERT_TRUE(writer);
    const auto input = tone(1000, 16000, 16000, 1);
    ASSERT_TRUE((*writer)->write_frames(input));
    // Before finalize: what a SIGKILL would leave on the disk.
    const auto copy = dir.file("copy.flac");
    std::filesystem::copy_file(path, copy);
    const auto decoded = decode_flac(copy);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->total_samples, 0u);  // unknown until the end
    EXPECT_EQ(decoded->samples.size(), (*writer)->frames_on_file());
    // Within one block (4096 samples, a quarter second) of what was written.
    EXPECT_GE(decoded->samples.size(), 16000u - 4096u);
}

TEST(OpusWriter, FinishedFilesHoldTheToneAndTheFinalGranule) {
    if (!file_type_built_in(FileType::Opus)) GTEST_SKIP() << "built without Opus";
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint16_t channels;
    };
    for (const Case c : {Case{"16 kHz mono", 16000, 1}, Case{"48 kHz stereo", 48000, 2}}) {
        TempDir dir;
        const auto path = dir.file("a.opus");
        auto writer = create_encoded_writer(path, FileType::Opus,
                                            {c.rate, c.channels, OutputEncoding::Float32, 32000},
                                            platform::CreateMode::Exclusive);
        ASSERT_TRUE(writer) << c.name << ": " << writer.error();
        const std::size_t frames = 2 * c.rate;
        ASSERT_TRUE((*writer)->write_frames(tone(440, c.rate, frames, c.channels)));
        ASSERT_TRUE((*writer)->finalize());
        EXPECT_EQ((*writer)->frames_on_file(), frames) << c.name;
        const auto decoded = decode_opus(path);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->channels, c.channels) << c.name;
        // The final granule gives the exact length, at 48 kHz.
        EXPECT_EQ(decoded->total_48k, static_cast<std::int64_t>(frames * 48000 / c.rate)) << c.name;
        for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
            EXPECT_NEAR(amplitude_of(decoded->samples, c.channels, ch, 440, 48000),
                        0.4 * (ch + 1) / c.channels, 0.05)
                << c.name << " channel " << ch;
        }
    }
}

TEST(OpusWriter, HeadersAreOnTheFileAtOnceAndPagesWithinASecond) {
    if (!file_type_built_in(FileType::Opus)) GTEST_SKIP() << "built without Opus";
    TempDir dir;
    const auto path = dir.file("live.opus");
    auto writer =
        create_encoded_writer(path, FileType::Opus, {16000, 1, OutputEncoding::Float32, 32000},
                              platform::CreateMode::Exclusive);
    ASSERT_TRUE(writer);
    // Both header pages, OpusHead and OpusTags, before the first sample.
    const auto head = test::read_bytes(path);
    const std::string text(head.begin(), head.end());
    EXPECT_TRUE(text.starts_with("OggS")) << text.size();
    EXPECT_NE(text.find("OpusHead"), std::string::npos);
    EXPECT_NE(text.find("OpusTags"), std::string::npos);
    const auto input = tone(440, 16000, 16000 * 3, 1);
    ASSERT_TRUE((*writer)->write_frames(input));
    const auto copy = dir.file("copy.opus");
    std::filesystem::copy_file(path, copy);
    const auto decoded = decode_opus(copy);
    ASSERT_TRUE(decoded);
    const double seconds = static_cast<double>(decoded->samples.size()) / 48000.0;
    EXPECT_GE(seconds, 2.0) << "a cut-off file decodes to within a second of what was written";
    EXPECT_NEAR(static_cast<double>((*writer)->frames_on_file()) / 16000.0, seconds, 0.05);
}

TEST(EncodedWriters, AFullDiskStopsTheFileWhereItsDataEnds) {
    if (!test::FileSizeLimit::kAvailable) GTEST_SKIP() << "no file-size limit";
    for (const FileType type : {FileType::Flac, FileType::Opus}) {
        if (!file_type_built_in(type)) continue;
        SCOPED_TRACE(type == FileType::Flac ? "flac" : "opus");
        TempDir dir;
        const auto path = dir.file(type == FileType::Flac ? "a.flac" : "a.opus");
        std::uint64_t counted = 0;
        {
            test::FileSizeLimit limit(6000);
            auto writer =
                create_encoded_writer(path, type, {16000, 1, OutputEncoding::Pcm16, 32000},
                                      platform::CreateMode::Exclusive);
            ASSERT_TRUE(writer) << writer.error();
            const auto input = tone(440, 16000, 16000 * 10, 1);
            bool refused = false;
            for (std::size_t at = 0; at < input.size(); at += 1600) {
                refused = !(*writer)->write_frames(std::span(input).subspan(at, 1600)) || refused;
            }
            EXPECT_TRUE(refused);
            EXPECT_FALSE((*writer)->finalize());
            EXPECT_EQ((*writer)->first_failure(), std::optional<std::string>("File too large"));
            counted = (*writer)->frames_on_file();
        }
        EXPECT_GT(counted, 0u);
        EXPECT_LT(counted, 16000u * 10);
        if (type == FileType::Flac) {
            const auto decoded = decode_flac(path);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->samples.size(), counted);
        } else {
            const auto decoded = decode_opus(path);
            ASSERT_TRUE(decoded);
            EXPECT_NEAR(static_cast<double>(decoded->samples.size()) / 3, counted, 960);
        }
    }
}

}  // namespace
}  // namespace capture::mixer

namespace capture::mixer {
namespace {

// A track that never delivered: a FLAC file of no length, an Opus file of its two header pages.
TEST(EncodedWriters, AnEmptyRecordingIsAValidFileOfNoLength) {
    for (const FileType type : {FileType::Flac, FileType::Opus}) {
        if (!file_type_built_in(type)) continue;
        TempDir dir;
        const auto path = dir.file("empty");
        auto writer = create_encoded_writer(path, type, {16000, 1, OutputEncoding::Pcm16, 32000},
                                            platform::CreateMode::Exclusive);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->finalize());
        EXPECT_EQ((*writer)->frames_on_file(), 0u);
        if (type == FileType::Flac) {
            const auto decoded = decode_flac(path);
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(decoded->samples.empty());
        } else {
            const auto bytes = test::read_bytes(path);
            const std::string text(bytes.begin(), bytes.end());
            EXPECT_TRUE(text.starts_with("OggS"));
            EXPECT_NE(text.find("OpusTags"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace capture::mixer

namespace capture::mixer {
namespace {

// Three tones under a Hann window `length` s long from `start` s: a burst whose position a
// cross-correlation finds to the sample, defined at any rate (all below 4 kHz, so that even an
// 8 kHz file holds it).
double burst_at(double t, double start, double length) {
    if (t < start || t >= start + length) return 0.0;
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (t - start) / length);
    double sum = 0.0;
    for (const double hz : {310.0, 1130.0, 2370.0})
        sum += std::sin(2.0 * std::numbers::pi * hz * t);
    return 0.25 * window * sum;
}

// The lag (in samples) within ±`reach` at which `decoded` (one channel of it) best matches
// `reference`.
long best_lag(const std::vector<float>& decoded, std::uint16_t channels,
              const std::vector<double>& reference, long reach) {
    long best = 0;
    double best_sum = -1e300;
    const long n = static_cast<long>(reference.size());
    const long frames = static_cast<long>(decoded.size() / channels);
    for (long lag = -reach; lag <= reach; ++lag) {
        double sum = 0.0;
        for (long i = 0; i < n; ++i) {
            const long j = i + lag;
            if (j >= 0 && j < frames) sum += reference[i] * decoded[j * channels];
        }
        if (sum > best_sum) {
            best_sum = sum;
            best = lag;
        }
    }
    return best;
}

struct OpusHeadFields {
    std::uint16_t channels = 0;
    std::uint32_t pre_skip = 0;
    std::uint32_t input_rate = 0;
    std::uint8_t mapping = 0xff;
};

std::optional<OpusHeadFields> opus_head_of(const std::vector<std::uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const auto at = text.find("OpusHead");
    if (at == std::string::npos || at + 19 > bytes.size()) return std::nullopt;
    return OpusHeadFields{bytes[at + 9],
                          static_cast<std::uint32_t>(bytes[at + 10] | bytes[at + 11] << 8),
                          test::u32_at(bytes, at + 12), bytes[at + 18]};
}

// Every rate a track can have in Opus, each from a different writer's path (8 to 48 kHz as they
// come, 44.1 and 22.05 kHz resampled by libopusenc): the header names the track's rate, the
// decoded audio starts where the input did (the pre-skip is right) and ends where it did (the
// final granule is exact), and a copy taken mid-run decodes exactly what the writer counts.
TEST(OpusWriter, EveryRateDecodesInPlaceToTheExactLengthAndMidRunCopiesToTheirCount) {
    if (!file_type_built_in(FileType::Opus)) GTEST_SKIP() << "built without Opus";
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
    };
    const Case cases[] = {{8000, 1},  {12000, 1}, {16000, 1}, {16000, 2},
                          {24000, 1}, {48000, 2}, {44100, 1}, {22050, 2}};
    for (const Case c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        TempDir dir;
        const auto path = dir.file("a.opus");
        auto writer = create_encoded_writer(path, FileType::Opus,
                                            {c.rate, c.channels, OutputEncoding::Float32, 32000},
                                            platform::CreateMode::Exclusive);
        ASSERT_TRUE(writer) << writer.error();
        // 1.3 s with a burst 0.5 s in, in the mixer's uneven pieces.
        const std::size_t frames = c.rate * 13 / 10;
        std::vector<float> input(frames * c.channels);
        for (std::size_t i = 0; i < frames; ++i) {
            const double v = burst_at(static_cast<double>(i) / c.rate, 0.5, 0.1);
            for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
                input[i * c.channels + ch] = static_cast<float>(v);
            }
        }
        const std::size_t piece = c.rate / 30 + 7;
        for (std::size_t at = 0; at < frames; at += piece) {
            const std::size_t n = std::min(piece, frames - at);
            ASSERT_TRUE(
                (*writer)->write_frames(std::span(input).subspan(at * c.channels, n * c.channels)));
        }

        // What a kill leaves: its pages, decoding exactly to the count, within a quarter second
        // and a packet of what was written.
        const auto copy = dir.file("copy.opus");
        std::filesystem::copy_file(path, copy);
        const auto partial = decode_opus(copy);
        ASSERT_TRUE(partial) << "libopusfile refused the cut-off file";
        const double counted_48k =
            static_cast<double>((*writer)->frames_on_file()) * 48000 / c.rate;
        // One track sample apart at most (the count is in whole samples of the track's rate).
        const double one_sample_48k = 48000.0 / c.rate;
        EXPECT_NEAR(static_cast<double>(partial->samples.size() / c.channels), counted_48k,
                    one_sample_48k);
        EXPECT_GE(static_cast<double>((*writer)->frames_on_file()), frames - 0.27 * c.rate);

        ASSERT_TRUE((*writer)->finalize());
        EXPECT_EQ((*writer)->frames_on_file(), frames);
        const auto head = opus_head_of(test::read_bytes(path));
        ASSERT_TRUE(head);
        EXPECT_EQ(head->channels, c.channels);
        EXPECT_EQ(head->input_rate, c.rate);
        EXPECT_EQ(head->mapping, 0);
        const auto decoded = decode_opus(path);
        ASSERT_TRUE(decoded);
        const auto length_48k = static_cast<std::int64_t>(frames * 48000 / c.rate);
        EXPECT_EQ(decoded->total_48k, length_48k);
        EXPECT_EQ(static_cast<std::int64_t>(decoded->samples.size() / c.channels), length_48k);
        // The burst where it was put, at 48 kHz, in every channel: a pre-skip in the wrong units
        // or off by the look-ahead moves it by a hundred samples or more.
        std::vector<double> reference(48000 * 13 / 10);
        for (std::size_t i = 0; i < reference.size(); ++i) {
            reference[i] = burst_at(static_cast<double>(i) / 48000, 0.5, 0.1);
        }
        for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
            const std::vector<float> one(decoded->samples.begin() + ch, decoded->samples.end());
            EXPECT_LE(std::abs(best_lag(one, c.channels, reference, 400)), one_sample_48k + 1)
                << "channel " << ch;
        }
    }
}

// The writer codes a page of packets at a time (240 ms) and pads the end past the encoder's
// look-ahead: recordings that end on a page, just before or after one, or so close before one
// that the look-ahead's padding runs into the next, still decode to exactly their length.
TEST(OpusWriter, RecordingsEndingAroundAPageDecodeToTheirExactLength) {
    if (!file_type_built_in(FileType::Opus)) GTEST_SKIP() << "built without Opus";
    for (const std::uint32_t rate : {16000u, 48000u}) {
        const std::size_t page = rate * 240 / 1000;
        for (const std::size_t frames :
             {std::size_t{1}, page - rate / 1000 * 3, page - 1, page, page + 1, 2 * page}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frames");
            TempDir dir;
            const auto path = dir.file("a.opus");
            auto writer = create_encoded_writer(path, FileType::Opus,
                                                {rate, 1, OutputEncoding::Float32, 32000},
                                                platform::CreateMode::Exclusive);
            ASSERT_TRUE(writer) << writer.error();
            ASSERT_TRUE((*writer)->write_frames(tone(440, rate, frames, 1)));
            ASSERT_TRUE((*writer)->finalize());
            EXPECT_EQ((*writer)->frames_on_file(), frames);
            const auto decoded = decode_opus(path);
            ASSERT_TRUE(decoded);
            const auto length_48k = static_cast<std::int64_t>(frames * 48000 / rate);
            EXPECT_EQ(decoded->total_48k, length_48k);
            EXPECT_EQ(static_cast<std::int64_t>(decoded->samples.size()), length_48k);
        }
    }
}

}  // namespace
}  // namespace capture::mixer

namespace capture::mixer {
namespace {

// The library's sink: the bytes a program takes instead of a file are a whole stream (FLAC with
// its length unknown, as a stream cannot be rewound; Opus ending on its final granule), and a
// sink that refuses (a reader gone) stops the writer with the sink's reason.
TEST(EncodedWriters, ASinkTakesAWholeStreamAndItsRefusalStopsTheWriter) {
    for (const FileType type : {FileType::Flac, FileType::Opus}) {
        if (!file_type_built_in(type)) continue;
        SCOPED_TRACE(type == FileType::Flac ? "flac" : "opus");
        const EncodedFormat format{16000, 1, OutputEncoding::Pcm16, 32000};
        const auto input = tone(440, 16000, 16000 * 2, 1);

        std::vector<std::uint8_t> taken;
        auto writer = create_encoded_stream(
            [&](std::span<const std::uint8_t> bytes, std::string&) {
                taken.insert(taken.end(), bytes.begin(), bytes.end());
                return true;
            },
            type, format);
        ASSERT_TRUE(writer) << writer.error();
        ASSERT_TRUE((*writer)->write_frames(input));
        ASSERT_TRUE((*writer)->finalize());
        EXPECT_EQ((*writer)->frames_on_file(), input.size());
        TempDir dir;
        const auto path = dir.file("stream");
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(taken.data()),
                      static_cast<std::streamsize>(taken.size()));
        }
        if (type == FileType::Flac) {
            const auto decoded = decode_flac(path);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->total_samples, 0u);
            EXPECT_EQ(decoded->samples.size(), input.size());
        } else {
            const auto decoded = decode_opus(path);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->total_48k, static_cast<std::int64_t>(input.size() * 3));
        }

        // A reader that leaves after some pages or frames.
        std::size_t room = 3000;
        auto refused = create_encoded_stream(
            [&](std::span<const std::uint8_t> bytes, std::string& reason) {
                if (bytes.size() > room) {
                    reason = "Broken pipe";
                    return false;
                }
                room -= bytes.size();
                return true;
            },
            type, format);
        ASSERT_TRUE(refused) << refused.error();
        bool failed = false;
        for (std::size_t at = 0; at < input.size() && !failed; at += 1600) {
            const auto written = (*refused)->write_frames(std::span(input).subspan(at, 1600));
            failed = !written;
            if (failed) {
                EXPECT_EQ(written.error(), "Broken pipe");
            }
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ((*refused)->first_failure(), std::optional<std::string>("Broken pipe"));
        EXPECT_LT((*refused)->frames_on_file(), input.size());
        EXPECT_FALSE((*refused)->finalize());
    }
}

}  // namespace
}  // namespace capture::mixer
