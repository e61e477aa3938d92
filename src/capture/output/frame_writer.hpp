#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "capture/wav/wav_writer.hpp"

namespace capture::mixer {

// The kinds of file a track can go into.
enum class FileType { Wav, Flac, Opus };

// Takes a block of encoded bytes (in file order) and says whether it went out whole; on false,
// `reason` is what went wrong ("Broken pipe"). Mixer thread only.
using ByteSink = std::function<bool(std::span<const std::uint8_t> bytes, std::string& reason)>;

// What an encoded file holds: `channels` interleaved channels at `rate` Hz, stored as
// `encoding` (FLAC: Pcm16 or Pcm24; Opus ignores it), Opus at `bitrate` bits per second.
struct EncodedFormat {
    std::uint32_t rate = 16000;
    std::uint16_t channels = 1;
    OutputEncoding encoding = OutputEncoding::Pcm16;
    std::uint32_t bitrate = 32000;
};

// A file of interleaved float frames, whatever its type: valid at every moment (what reached the
// file decodes), its frame count honest (frames that reached it, never bytes stuck in a buffer or
// refused by a full disk). Move-only behind a pointer; mixer thread only; not real-time safe.
class FrameWriter {
  public:
    virtual ~FrameWriter() = default;
    // Appends whole frames (a trailing partial frame is ignored); the first error is returned.
    // After a failure further frames are refused.
    virtual std::expected<void, std::string> write_frames(std::span<const float> interleaved) = 0;
    // Writes what is held back and completes the file's metadata; the writer is spent after.
    virtual std::expected<void, std::string> finalize() = 0;
    [[nodiscard]] virtual std::uint64_t frames_on_file() const = 0;
    // The system's description of the first failure ("No space left on device"); none yet.
    [[nodiscard]] virtual std::optional<std::string> first_failure() const = 0;
};

// A WAV writer behind the common interface.
std::unique_ptr<FrameWriter> wav_frame_writer(WavWriter writer);

// Whether this build has the encoder of `type` (FLAC and Opus depend on libraries found at
// build time; WAV always).
bool file_type_built_in(FileType type);

// Opens a FLAC (libFLAC) or Ogg Opus (libopusenc) file at `path`, created as `mode` says. The
// error is the file layer's or the encoder's text.
std::expected<std::unique_ptr<FrameWriter>, std::string> create_encoded_writer(
    const std::string& path, FileType type, EncodedFormat format, platform::CreateMode mode);

// The same encoders writing to `sink` instead of a file: FLAC's STREAMINFO then keeps the unknown
// length and no MD5 (a stream cannot be rewound).
std::expected<std::unique_ptr<FrameWriter>, std::string> create_encoded_stream(
    ByteSink sink, FileType type, EncodedFormat format);

}  // namespace capture::mixer
