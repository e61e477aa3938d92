#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "capture/fft_resampler.hpp"
#include "capture/sample_ring.hpp"

namespace capture::mixer {

// The resampling stage: each drain converts every complete block waiting in its ring to 16 kHz
// and appends the result to `pass`; an incomplete block stays in the ring for a later call.
// A popped block is consumed whatever happens to it: after a view or conversion error (printed
// as one line) its samples are gone.
//
// Mixer thread only (the single consumer of both rings). Real-time safe in steady state: no
// allocation while `pass` has room, no lock, no waiting; it prints only on the error paths.
// `output` is the converter's output buffer, one channel buffer per channel (one used).

// System audio: blocks of block.size() values (1920) read as consecutive pairs, one pair per
// 48 kHz frame, mixed to mono as (first + second) * 0.5 into `mono` (960), then converted.
void drain_sck(SampleConsumer& consumer, std::span<float> block, std::span<float> mono,
               FftResampler& converter, std::size_t max_output_frames,
               std::vector<std::vector<float>>& output, std::vector<float>& pass);

// Microphone: chunks of `chunk_len` mono samples, popped into `block` and converted as they are.
void drain_mic(SampleConsumer& consumer, std::size_t chunk_len, std::span<float> block,
               FftResampler& converter, std::size_t max_output_frames,
               std::vector<std::vector<float>>& output, std::vector<float>& pass);

}  // namespace capture::mixer
