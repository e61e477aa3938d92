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
// "[mixer] mic ..." otherwise) and the block is lost. A value that is not finite (NaN, ±Inf:
// a device's or server's corruption) is replaced by 0 in `block` first, and counted in the
// track's `non_finite`: the converter would spread one of them over its whole window.
//
// Mixer thread only. Real-time while `pass` has room: no allocation, lock or wait, but for the
// line of an error.
void convert_block(Track& track, std::span<float> block, std::size_t channels);

// Replaces each value of `block` that is not finite by 0; how many there were. Real-time safe.
std::size_t replace_non_finite(std::span<float> block) noexcept;

// Adds to the track's `clipped`, when set, the samples of its `pass` that 16-bit output clips:
// called with what goes to the output, after any cap. Mixer thread; real-time safe.
void count_clips(Track& track) noexcept;

}  // namespace capture::mixer
