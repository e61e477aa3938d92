#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "capture/dsp/pcm16.hpp"
#include "platform/file_io.hpp"

namespace capture::mixer {

// How the samples of a file are stored.
enum class OutputEncoding {
    Float32,  // IEEE float, 32 bits, behind the 68-byte extensible header
    Pcm16,    // 16-bit integers (to_pcm16), behind the plain 44-byte header
    Pcm24,    // 24-bit integers (to_pcm24): FLAC files only, the WAV writer refuses it
};

// What the header tells readers beyond the layout of the samples.
enum class WavHeaderStyle {
    // The test program's fixed headers: one speaker bit per channel from front left, no chunk
    // beyond fmt and data.
    Minimal,
    // What general readers expect: a float file of one channel is front centre (mono to ffmpeg
    // and libsndfile, not a lone left channel), and a float file carries a `fact` chunk with its
    // frame count, kept current like the sizes (0xFFFFFFFF in RF64, where ds64 holds it).
    Described,
};

// Layout of the samples: `encoding`, interleaved when there is more than one channel (1 to 18).
struct WavFormat {
    std::uint32_t sample_rate = 16000;
    std::uint16_t channels = 1;
    OutputEncoding encoding = OutputEncoding::Float32;
    WavHeaderStyle style = WavHeaderStyle::Minimal;
};

// The format of both recordings of the test program: 16 kHz mono 32-bit float.
inline constexpr WavFormat kRecordingFormat{16000, 1, OutputEncoding::Float32};

// Size of the header in front of the samples: the float header (extensible fmt chunk, no other
// chunk), and the 16-bit PCM header (fmt chunk of 16 bytes).
inline constexpr std::size_t kWavHeaderBytes = 68;
inline constexpr std::size_t kPcm16HeaderBytes = 44;
// The `fact` chunk of a described float header: 8 bytes of chunk header, the 32-bit frame count.
inline constexpr std::size_t kFactChunkBytes = 12;
// Size of the write buffer in front of the file.
inline constexpr std::size_t kWavBufferBytes = 8192;

// Largest value of the 32-bit RIFF size field (the file's size less 8): 4 GiB - 1.
inline constexpr std::uint32_t kRiffSizeLimit = 0xFFFFFFFF;
// The room a file that may outgrow the limit keeps right after "WAVE": a JUNK chunk the size of
// the ds64 chunk that replaces it (8 bytes of chunk header, 28 of payload: the 64-bit RIFF size,
// data size and sample count, and an empty table).
inline constexpr std::size_t kDs64ChunkBytes = 36;
inline constexpr std::size_t kMaxWavHeaderBytes =
    kWavHeaderBytes + kFactChunkBytes + kDs64ChunkBytes;

// The container a header describes: a plain RIFF file (the headers above), a RIFF file with the
// JUNK chunk in front of the fmt chunk, or the RF64 file it turns into (EBU Tech 3306: "RF64",
// RIFF size 0xFFFFFFFF, the ds64 chunk in place of JUNK, data size 0xFFFFFFFF).
enum class WavContainer { Riff, RiffWithJunk, Rf64 };

// How a file is written beyond its format.
struct WavFileOptions {
    // Keep the JUNK chunk, and go on as RF64 once the data passes the RIFF size limit; without
    // it, samples past the limit are refused.
    bool reserve_rf64 = false;
    // The RIFF size field's limit; lower only in tests, to pass it without gigabytes.
    std::uint32_t riff_size_limit = kRiffSizeLimit;
};

// Whether a file of `format` that holds at most `frames` frames (none: no bound) could pass
// 4 GiB - 1 bytes with its plain header, and so needs the room for RF64.
bool rf64_room_needed(WavFormat format, std::optional<std::uint64_t> frames,
                      std::uint32_t riff_size_limit = kRiffSizeLimit);

// The header of a file of `format` whose data chunk holds `data_bytes`: the 68-byte float header
// (format tag WAVE_FORMAT_EXTENSIBLE, subformat IEEE float, one speaker bit per channel) or the
// 44-byte PCM header (format tag 1), with 36 bytes more (JUNK or ds64) unless a plain RIFF file,
// and 12 more (fact) for a described float header.
// `bytes()` is the header; the storage behind it is longer.
struct WavHeader {
    std::array<std::uint8_t, kMaxWavHeaderBytes> storage{};
    std::size_t size = 0;
    [[nodiscard]] std::span<const std::uint8_t> bytes() const& { return {storage.data(), size}; }
    // A view of a temporary header would outlive it.
    std::span<const std::uint8_t> bytes() const&& = delete;
};
WavHeader wav_header(WavFormat format, std::uint64_t data_bytes,
                     WavContainer container = WavContainer::Riff);

// Writes a WAV file of either encoding: its header, then the samples through an 8192-byte buffer.
// Our own code, because no WAV library writes exactly these headers (the minimal float one:
// extensible fmt chunk, no fact chunk, no padding chunks; the PCM one is what Python's `wave`
// module and most speech tools read).
//
// The file is a valid WAV file at every moment: the header reaches the file when it is created,
// and both size fields are brought up to date after every write-out of the buffer, so a process
// that ends abruptly (a signal, a crash, power loss once the data is on disk) leaves a header
// that describes exactly the whole samples in front of it. A finalised file holds the same bytes
// either way.
//
// When the buffer is written out: a float file written sample by sample (write_sample()) grows in
// whole 8192-byte blocks of the file (the first one holds the header and 2031 samples). A 16-bit
// file, and a float file written as frames (write_frames()), write the buffer out whenever it
// cannot take another whole frame (a block boundary could fall inside a frame).
//
// With WavFileOptions::reserve_rf64 the header carries the JUNK chunk, and the write-out that
// takes the data past the RIFF size limit rewrites the header as RF64 (JUNK becomes ds64), in
// one write; from then on the ds64 sizes are the ones brought up to date.
//
// Move-only; used by one thread at a time (the mixer thread). Not real-time safe (file I/O).
// Errors read "<system description> (os error N)", or "failed to write whole buffer" when the
// system accepts no bytes.
//
// The size fields always describe whole samples that reached the file: a sample counts once its
// bytes have been written out, so bytes stuck in the buffer after a failed write (full disk, file
// size limit) are never counted. A 16-bit file, and a float file written as frames, count whole
// frames only. After a failed write the next buffer's worth of samples is refused without asking
// the system again, so a full disk costs one failing call per buffer instead of one per sample,
// and storage that stalls cannot hold the caller up once per sample; then the writer tries again.
class WavWriter {
  public:
    // Creates the file as `mode` says (mode 0666 less the umask; never through a symbolic link)
    // and writes the header with both sizes 0. A file that cannot take its header is removed
    // again.
    static std::expected<WavWriter, std::string> create(
        const std::string& path, WavFormat format,
        platform::CreateMode mode = platform::CreateMode::Truncate, WavFileOptions options = {});

    WavWriter(WavWriter&&) noexcept;
    WavWriter& operator=(WavWriter&&) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // A writer that was not finalised is finalised here, errors ignored.
    ~WavWriter();

    // Appends one sample (a file of one channel; write_frames() for more), stored bit for bit as
    // float or converted by to_pcm16. When the buffer cannot take it the buffer is written out
    // first and the header's sizes brought up to date; if that fails the sample is refused and
    // the error returned, and so are the next buffer's worth of samples, without a retry.
    std::expected<void, std::string> write_sample(float sample) {
        // Inline fast path: the sample fits in the buffer's free window.
        static_assert(std::endian::native == std::endian::little);
        if (float32_) {
            if (static_cast<std::size_t>(window_end_ - window_next_) >= sizeof sample) [[likely]] {
                std::memcpy(window_next_, &sample, sizeof sample);
                window_next_ += sizeof sample;
                return {};
            }
        } else if (window_end_ - window_next_ >= 2) [[likely]] {
            const auto value = static_cast<std::uint16_t>(to_pcm16(sample));
            window_next_[0] = static_cast<std::uint8_t>(value);
            window_next_[1] = static_cast<std::uint8_t>(value >> 8);
            window_next_ += 2;
            return {};
        }
        return write_slow(&sample, 1);
    }

    // Appends whole frames, `channels` interleaved samples each (a trailing partial frame is
    // ignored). A frame is taken or refused whole, so a failure never shifts the channels; from
    // the first call on, the sizes describe whole frames only and the buffer is written out
    // whenever it cannot take another frame. On a float file use it or write_sample(), not both.
    // The first error is returned.
    std::expected<void, std::string> write_frames(std::span<const float> interleaved);

    // Writes out the buffer, then the RIFF size (offset 4) and the data size (the header's last
    // field; in an RF64 file the ds64 sizes), and closes the file (one attempt each, even while
    // refusing samples). Every step is attempted even after an earlier one failed, so the header
    // matches the samples on disk whenever the size fields themselves can be written; the first
    // error is returned. The writer is spent afterwards, whatever the outcome.
    std::expected<void, std::string> finalize();

    // Bytes of whole samples that have reached the file so far (also after finalize()).
    [[nodiscard]] std::uint64_t data_bytes_on_file() const;
    // Whole frames (a sample of every channel) that have reached the file so far.
    [[nodiscard]] std::uint64_t frames_on_file() const;

    // The system's description of the first write or finalisation failure, without the error
    // number ("No space left on device"); none while nothing has failed.
    [[nodiscard]] const std::optional<std::string>& first_failure() const;

  private:
    struct State;
    explicit WavWriter(std::unique_ptr<State> state);
    // Takes or refuses `count` values at once.
    std::expected<void, std::string> write_slow(const float* values, std::size_t count);
    // Makes the free part of the buffer the fast path's window (empty once finalised).
    void open_window();
    // Hands the fast path's progress back to the state.
    void close_window();

    std::unique_ptr<State> state_;
    bool float32_ = true;  // the encoding, for the fast path
    // Free part of the buffer, [next, end): writes here need no further check.
    std::uint8_t* window_next_ = nullptr;
    std::uint8_t* window_end_ = nullptr;
};

}  // namespace capture::mixer
