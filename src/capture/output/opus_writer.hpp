#pragma once

#include <expected>
#include <memory>
#include <string>

#include "capture/output/byte_output.hpp"
#include "capture/output/frame_writer.hpp"

namespace capture::mixer {

// Ogg Opus tuned for voice at `format.bitrate` per channel (a two-channel file at twice it, so
// that neither track bleeds into the other). At 8, 12, 16, 24 and 48 kHz the stream is paged by
// hand over libopus (native_opus_writer.hpp); any other rate goes through libopusenc (the Xiph
// reference encoder's file layer), which resamples it to Opus's 48 kHz. Either way: mapping
// family 0 (mono or stereo), which every Opus reader takes (libopusfile 0.12 and opusdec refuse
// 255); the headers at once and a page at least every quarter second, each in one write, so a
// file cut off at any moment decodes up to its last page; finalize() ends the stream with the
// final granule position. Frames on file: what the last page that reached the file covers (its
// granule position, less the encoder's pre-skip, at the file's rate).
std::expected<std::unique_ptr<FrameWriter>, std::string> create_opus_writer(ByteOutput out,
                                                                            EncodedFormat format);

}  // namespace capture::mixer
