#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "capture/output/frame_writer.hpp"
#include "capture/wav/wav_writer.hpp"

namespace capture::mixer {

// Receives a track's converted mono samples on the mixer thread, once per pass.
using SampleCallback = std::function<void(std::span<const float>)>;

// Where one track goes: a file of `type` at `path`, the bytes of such a file to `stream` when it
// is set, or `callback` when it is set (no file then).
struct TrackTarget {
    std::string path;
    OutputEncoding encoding = OutputEncoding::Float32;
    FileType type = FileType::Wav;
    std::uint32_t bitrate = 32000;  // Opus
    // A WAV stream: the open-ended header (see wav_stream_header) or, with `raw`, samples only.
    ByteSink stream;
    bool raw = false;
    SampleCallback callback;
    // What to do when the name is taken.
    platform::CreateMode create = platform::CreateMode::Truncate;
    // Keep room in the header to go on as RF64 past 4 GiB (see WavWriter).
    bool reserve_rf64 = false;
    WavHeaderStyle style = WavHeaderStyle::Minimal;
};

// The end of one track's road: a WAV file of either encoding (one channel of its own, or one
// channel of a file both tracks share) or a caller's callback.
// Move-only; mixer thread only. Not real-time safe (file I/O).
class TrackOutput {
  public:
    virtual ~TrackOutput() = default;
    // Appends the samples; returns the first error of this batch (samples that hit it are lost).
    virtual std::expected<void, std::string> write(std::span<const float> samples) = 0;
    // Finishes the track; the first error is returned.
    virtual std::expected<void, std::string> finalize() = 0;
    // Samples the file holds, as its header says (for a callback: samples handed to it).
    [[nodiscard]] virtual std::uint64_t samples_on_file() const = 0;
    // The system's description of the first failure; none while nothing has failed.
    [[nodiscard]] virtual std::optional<std::string> first_failure() const = 0;
};

// The writer of `target`'s file or stream with `channels` channels; none for a mono WAV file,
// which the sample-by-sample WavWriter takes (see open_track_output).
std::expected<std::unique_ptr<FrameWriter>, std::string> open_frame_writer(
    const TrackTarget& target, std::uint32_t rate, std::uint16_t channels);

// Opens `target` for mono samples at `rate` Hz; the error is the file layer's text. A file is
// written sample by sample (WavWriter::write_sample), every sample offered even after a refusal.
std::expected<std::unique_ptr<TrackOutput>, std::string> open_track_output(
    const TrackTarget& target, std::uint32_t rate);

}  // namespace capture::mixer
