#pragma once

#include <chrono>

#include "capture/engine/track.hpp"

namespace capture::mixer {

// The resampling stage of a track kept on the timeline (track.timed set). Blocks are assembled
// from the ring's settled segments and the silence that belongs between them (frames a full ring
// refused, frames the device never delivered, the time before a late first delivery), so the
// converter sees one continuous signal and every gap lies where it happened; samples captured
// before the recording's start are left out, as is the converter's primed output. Each gap is
// listed on the track's timeline. `pairs`: the ring holds (left, right) pairs to mix down (the
// system audio, whose timed track has 2 channels). `final` settles every mark (the last drain).
// Each full block ends in convert_block (block_conversion.hpp), as the untimed drains' blocks do.
// Mixer thread only; real-time in steady state as the other drains are.
void drain_timed(Track& track, bool pairs, std::chrono::steady_clock::time_point now, bool final);

}  // namespace capture::mixer
