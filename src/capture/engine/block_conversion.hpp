#pragma once

#include <cstddef>
#include <span>

#include "capture/engine/track.hpp"

namespace capture::mixer {

// The step both drains end in, the untimed (drain.hpp) and the timed one (timed_drain.hpp):
// converts one block as it left the ring, of frames of `channels` values (2: the system audio's
// (left, right) pairs, mixed down to their mean into the track's `mono` first; 1: the
// microphone's samples, converted as they are), and appends what the converter wrote to the
// track's `pass`. A view or conversion error is printed as one line ("[mixer] SCK ..." for pairs,
// "[mixer] mic ..." otherwise) and the block is lost.
//
// Mixer thread only. Real-time while `pass` has room: no allocation, lock or wait, but for the
// line of an error.
void convert_block(Track& track, std::span<const float> block, std::size_t channels);

}  // namespace capture::mixer
