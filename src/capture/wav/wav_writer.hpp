#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace capture::mixer {

// Layout of the samples: IEEE float, `bits_per_sample` bits (only 32 is supported), interleaved
// when there is more than one channel.
struct WavFormat {
    std::uint32_t sample_rate = 16000;
    std::uint16_t channels = 1;
    std::uint16_t bits_per_sample = 32;
};

// The format of both recordings: 16 kHz mono 32-bit float.
inline constexpr WavFormat kRecordingFormat{16000, 1, 32};

// Size of the RIFF/WAVE header in front of the samples (extensible fmt chunk, no other chunk).
inline constexpr std::size_t kWavHeaderBytes = 68;
// Size of the write buffer in front of the file: the file grows in blocks of this size.
inline constexpr std::size_t kWavBufferBytes = 8192;

// Writes a WAVE_FORMAT_EXTENSIBLE float file: the 68-byte header, then the samples through an
// 8192-byte buffer. Our own code, because no WAV library writes exactly this header (extensible
// fmt chunk, no fact chunk, no padding chunks).
//
// The file is a valid WAV file at every moment: the header reaches the file when it is created,
// and both size fields are brought up to date after every block of samples written out, so a
// process that ends abruptly (a signal, a crash, power loss once the data is on disk) leaves a
// header that describes exactly the whole samples in front of it. A finalised file holds the
// same bytes either way.
//
// Move-only; used by one thread at a time (the mixer thread). Not real-time safe (file I/O).
// Errors read "<system description> (os error N)", or "failed to write whole buffer" when the
// system accepts no bytes.
//
// The size fields always describe whole samples that reached the file: a sample counts once its
// bytes have been written out, so bytes stuck in the buffer after a failed write (full disk, file
// size limit) are never counted. After a failed write the next buffer's worth of samples is
// refused without asking the system again, so a full disk costs one failing call per buffer
// instead of one per sample, and storage that stalls cannot hold the caller up once per sample.
class WavWriter {
  public:
    // Creates the file, truncating an existing one (mode 0666 less the umask), and writes the
    // header with both sizes 0. A file that cannot take its header is removed again.
    static std::expected<WavWriter, std::string> create(const std::string& path, WavFormat format);

    WavWriter(WavWriter&&) noexcept;
    WavWriter& operator=(WavWriter&&) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // A writer that was not finalised is finalised here, errors ignored.
    ~WavWriter();

    // Appends one sample's 4 bytes (a file of one channel; write_frames() for more). When the
    // buffer cannot take them the whole buffer is written out first and the header's sizes brought
    // up to date; if that fails the sample is refused and the error returned, and so are the next
    // buffer's worth of samples, without a retry.
    std::expected<void, std::string> write_sample(float sample) {
        // Inline fast path: the sample fits in the buffer's free window. Stored bit for bit.
        static_assert(std::endian::native == std::endian::little);
        if (static_cast<std::size_t>(window_end_ - window_next_) >= sizeof sample) [[likely]] {
            std::memcpy(window_next_, &sample, sizeof sample);
            window_next_ += sizeof sample;
            return {};
        }
        return write_sample_slow(sample);
    }

    // Appends whole frames, `channels` interleaved samples each (a trailing partial frame is
    // ignored). A frame is taken or refused whole, so a failure never shifts the channels; from
    // the first call on, the sizes describe whole frames only and the buffer is written out
    // whenever it cannot take another frame. Use it or write_sample(), not both. The first
    // error is returned.
    std::expected<void, std::string> write_frames(std::span<const float> interleaved);

    // Writes out the buffer, then the RIFF size (offset 4) and the data size (offset 64), and
    // closes the file (one attempt each, even while refusing samples). Every step is attempted even
    // after an earlier one failed, so the header matches the samples on disk whenever the size
    // fields themselves can be written; the first error is returned. The writer is spent
    // afterwards, whatever the outcome.
    std::expected<void, std::string> finalize();

    // Bytes of whole samples that have reached the file so far (also after finalize()).
    [[nodiscard]] std::uint32_t data_bytes_on_file() const;

    // The system's description of the first write or finalisation failure, without the error
    // number ("No space left on device"); none while nothing has failed.
    [[nodiscard]] const std::optional<std::string>& first_failure() const;

  private:
    struct State;
    explicit WavWriter(std::unique_ptr<State> state);
    std::expected<void, std::string> write_sample_slow(float sample);
    // Takes or refuses `count` values at once.
    std::expected<void, std::string> write_slow(const float* values, std::size_t count);
    // Makes the free part of the buffer the fast path's window (empty once finalised).
    void open_window();
    // Hands the fast path's progress back to the state.
    void close_window();

    std::unique_ptr<State> state_;
    // Free part of the buffer, [next, end): writes here need no further check.
    std::uint8_t* window_next_ = nullptr;
    std::uint8_t* window_end_ = nullptr;
};

}  // namespace capture::mixer
