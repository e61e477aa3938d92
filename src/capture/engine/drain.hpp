#pragma once

#include "capture/engine/track.hpp"

namespace capture::mixer {

// The resampling stage: each drain converts every complete block waiting in the track's ring to
// 16 kHz and appends the result to its `pass`; an incomplete block stays in the ring for a later
// call. A popped block is consumed whatever happens to it: after a view or conversion error
// (printed as one line) its samples are gone. Both end in convert_block (block_conversion.hpp),
// as the drain of a track on the timeline does.
//
// Mixer thread only (the single consumer of both rings). Real-time in steady state: while `pass`
// has room, nothing in it allocates, takes a lock shared with another thread, does I/O or waits.
// It departs from that only on the error paths, where it prints a line.

// System audio: blocks of block.size() values (1920) read as consecutive pairs, one pair per
// 48 kHz frame, mixed to mono as (first + second) / 2 into `mono` (960), then converted.
void drain_sck(Track& track);

// Microphone: chunks of `chunk` mono samples, popped into `block` and converted as they are.
void drain_mic(Track& track);

}  // namespace capture::mixer
