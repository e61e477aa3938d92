#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "capture/wav/track_output.hpp"

namespace capture::mixer {

// The outputs of the left and right channels of one two-channel file.
struct StereoOutputs {
    std::unique_ptr<TrackOutput> left;
    std::unique_ptr<TrackOutput> right;
};

// Opens one two-channel WAV file at `path` (32-bit float with the extensible header, or 16-bit
// PCM) whose channels are written through the two outputs, one per track. What one track has
// written beyond the other is held, up to `max_lead` samples (see StereoInterleaver). Each output
// reports, as its samples on file, how many of its own samples reached the file. The file is
// finalised when both outputs have been (the shorter channel padded with silence); an output
// discarded unfinalised counts as finalised. `options` as for WavWriter. The error is the file
// layer's text.
std::expected<StereoOutputs, std::string> open_stereo_outputs(
    const std::string& path, OutputEncoding encoding, std::uint32_t rate, std::size_t max_lead,
    platform::CreateMode create = platform::CreateMode::Truncate, WavFileOptions options = {});

// The same for a two-channel file or stream of any type (`target.type`, `target.stream`).
std::expected<StereoOutputs, std::string> open_stereo_outputs(const TrackTarget& target,
                                                              std::uint32_t rate,
                                                              std::size_t max_lead);

// The two outputs over an opened writer of two channels.
StereoOutputs stereo_outputs_over(std::unique_ptr<FrameWriter> writer, std::size_t max_lead);

}  // namespace capture::mixer
