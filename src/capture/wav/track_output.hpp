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

// Receives a track's converted mono samples on the mixer thread, once per pass.
using SampleCallback = std::function<void(std::span<const float>)>;

// Where one track goes: a WAV file at `path`, or `callback` when it is set (no file then).
struct TrackTarget {
    std::string path;
    OutputEncoding encoding = OutputEncoding::Float32;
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

// Opens `target` for mono samples at `rate` Hz; the error is the file layer's text. A file is
// written sample by sample (WavWriter::write_sample), every sample offered even after a refusal.
std::expected<std::unique_ptr<TrackOutput>, std::string> open_track_output(
    const TrackTarget& target, std::uint32_t rate);

}  // namespace capture::mixer
