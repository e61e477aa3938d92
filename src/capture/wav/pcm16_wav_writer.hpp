#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace capture::mixer {

// Size of the plain PCM header (fmt chunk of 16 bytes, then the data chunk's header).
inline constexpr std::size_t kPcm16HeaderBytes = 44;

// Writes a plain 16-bit PCM WAV file (format tag 1), the layout Python's `wave` module and most
// speech tools read. Float samples are rounded and clipped by to_pcm16. Samples pass through an
// 8192-byte buffer; after every write-out both size fields are rewritten, so a process that dies
// mid-recording leaves a file whose header describes the samples on disk.
//
// Move-only; one thread at a time (the mixer thread). Not real-time safe (file I/O).
class Pcm16WavWriter {
  public:
    // Creates the file (truncating an existing one, mode 0666 less the umask) and writes the
    // header with zero sizes.
    static std::expected<Pcm16WavWriter, std::string> create(const std::string& path,
                                                             std::uint32_t sample_rate,
                                                             std::uint16_t channels);

    Pcm16WavWriter(Pcm16WavWriter&&) noexcept;
    Pcm16WavWriter& operator=(Pcm16WavWriter&&) noexcept;
    Pcm16WavWriter(const Pcm16WavWriter&) = delete;
    Pcm16WavWriter& operator=(const Pcm16WavWriter&) = delete;
    // Finalises a writer that was not finalised, errors ignored.
    ~Pcm16WavWriter();

    // Appends the samples, interleaved when there is more than one channel, frame by frame (a
    // trailing partial frame is ignored): a frame is taken or refused whole. The first error of a
    // failed write-out is returned and the samples that did not fit are refused (left out of the
    // sizes), and so are the next buffer's worth of samples, without a retry: a full disk costs one
    // failing call per buffer.
    std::expected<void, std::string> write(std::span<const float> samples);

    // Writes out the buffer and the final sizes and closes the file; the first error is returned.
    std::expected<void, std::string> finalize();

    // Bytes of whole samples that reached the file.
    [[nodiscard]] std::uint32_t data_bytes_on_file() const;

    // The system's description of the first write or finalisation failure, without the error
    // number ("No space left on device"); none while nothing has failed.
    [[nodiscard]] const std::optional<std::string>& first_failure() const;

  private:
    struct State;
    explicit Pcm16WavWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The 44 header bytes for `data_bytes` of samples.
std::array<std::uint8_t, kPcm16HeaderBytes> pcm16_header(std::uint32_t sample_rate,
                                                         std::uint16_t channels,
                                                         std::uint32_t data_bytes);

}  // namespace capture::mixer
