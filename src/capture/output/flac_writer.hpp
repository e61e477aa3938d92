#pragma once

#include <expected>
#include <memory>
#include <string>

#include "capture/output/byte_output.hpp"
#include "capture/output/frame_writer.hpp"

namespace capture::mixer {

// FLAC through libFLAC, the reference encoder (lossless, 16 or 24 bits, compression level 8).
// Frames (1152 samples at up to 24 kHz, 2304 above) are coded a quarter second at a time and go
// out together in one write, so a file cut off at any moment is STREAMINFO and whole frames, which
// `flac -t` and ffmpeg decode, ending within that quarter second and a frame of the cut; its
// STREAMINFO then says the length is unknown. finalize() encodes the
// last partial frame and, on a file, rewrites STREAMINFO with the total and the MD5 of the samples.
std::expected<std::unique_ptr<FrameWriter>, std::string> create_flac_writer(ByteOutput out,
                                                                            EncodedFormat format);

}  // namespace capture::mixer
