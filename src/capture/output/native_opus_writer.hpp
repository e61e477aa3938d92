#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "capture/output/byte_output.hpp"
#include "capture/output/frame_writer.hpp"

namespace capture::mixer {

// Whether libopus codes `rate` Hz as it comes (8, 12, 16, 24 and 48 kHz).
bool opus_codes_rate_natively(std::uint32_t rate);

// Ogg Opus for a rate libopus codes as it comes, paged by hand with libopus and libogg:
// libopusenc, the reference file layer, resamples every input to 48 kHz first, which at 16 kHz
// cost more CPU than the coding itself (bench/formats.sh). The file is the one libopusenc would
// write: OpusHead (the track's rate as the input rate, the encoder's look-ahead as pre-skip),
// OpusTags, then 40 ms packets on pages of at most a quarter second (coded a page at a time),
// granule positions in 48 kHz units, the last page marked end of stream with the exact final
// granule, so that decoders trim the padding. The headers go out at once and each page in one
// write: a file cut off at any moment decodes up to its last page. Frames on file: what the last
// page on the file covers.
std::expected<std::unique_ptr<FrameWriter>, std::string> create_native_opus_writer(
    ByteOutput out, EncodedFormat format);

}  // namespace capture::mixer
