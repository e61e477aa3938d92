#pragma once

#include <expected>
#include <memory>
#include <string>

#include "capture/output/frame_writer.hpp"
#include "capture/wav/wav_writer.hpp"

namespace capture::mixer {

// The header of a WAV stream of unknown length, as ffmpeg and sox write one to a pipe: the
// plain header (mono float as front centre, no fact chunk) with both sizes 0xFFFFFFFF, which
// readers of pipes take as "until the end".
WavHeader wav_stream_header(WavFormat format);

// Writes a WAV stream (its open-ended header first) or, with `raw`, the bare samples (little
// endian, the format's encoding, interleaved) to `sink`, each call's frames in one block. Frames
// on file: those the sink took. Once the sink refuses (the reader went away), further frames are
// refused too.
std::expected<std::unique_ptr<FrameWriter>, std::string> open_wav_stream(ByteSink sink,
                                                                         WavFormat format,
                                                                         bool raw);

}  // namespace capture::mixer
