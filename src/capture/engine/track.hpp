#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "capture/dsp/fft_resampler.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/engine/timed_track.hpp"
#include "capture/wav/track_output.hpp"
#include "capture/wav/wav_writer.hpp"

namespace capture::mixer {

// What the mixer thread keeps for one source, from its ring to its file; the system audio and the
// microphone are two of these. Mixer thread only. Every buffer is sized here, so that a drain
// allocates nothing while `pass` has room.
struct Track {
    // `chunk`: input frames per converted block; `block_values`: values popped per block;
    // `mono_frames`: room for a block mixed down to one channel (0 when it needs none).
    Track(SampleConsumer ring, FftResampler resampler, std::size_t chunk_frames,
          std::size_t block_values, std::size_t mono_frames)
        : consumer(std::move(ring)),
          converter(std::move(resampler)),
          chunk(chunk_frames),
          max_output(converter.max_output_frames()),
          block(block_values, 0.0f),
          mono(mono_frames, 0.0f),
          output(1, std::vector<float>(max_output, 0.0f)) {}

    SampleConsumer consumer;
    FftResampler converter;
    std::size_t chunk;
    std::size_t max_output;
    std::vector<float> block;                // one block as it left the ring
    std::vector<float> mono;                 // that block mixed down
    std::vector<std::vector<float>> output;  // the converter's output, one channel buffer
    std::vector<float> pass;                 // converted in the current pass
    std::vector<float> level_acc;            // converted since levels were last published
    std::uint64_t total = 0;                 // samples handed to the writer
    std::optional<WavWriter> writer;
    // Any other output (16-bit file, caller's callback); used instead of `writer` when set.
    std::unique_ptr<TrackOutput> sink;
    bool write_failed = false;  // a write was refused before; reported once
    // Set when the track is kept on the recording's timeline.
    std::optional<TimedTrack> timed;
};

}  // namespace capture::mixer
