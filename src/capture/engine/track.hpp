#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/dsp/fft_resampler.hpp"
#include "capture/engine/timed_track.hpp"
#include "capture/rt/health_counter.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/timeline/track_timeline.hpp"
#include "capture/wav/track_output.hpp"

namespace capture::mixer {

// An optional value kept on the heap: emplace, test, dereference, as std::optional does, for a
// value too large for a stack frame. Allocates only in emplace(); move-only.
template <class T>
class HeapOptional {
  public:
    template <class... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    T* operator->() noexcept { return value_.get(); }
    const T* operator->() const noexcept { return value_.get(); }
    T& operator*() noexcept { return *value_; }
    const T& operator*() const noexcept { return *value_; }

  private:
    std::unique_ptr<T> value_;
};

// What sets one of the mixer's tracks apart from the other: its source, the rate its ring is
// filled at, and the values of one frame there (2: the system audio's (left, right) pairs, mixed
// down to mono before conversion; 1: the microphone's mono samples).
struct TrackSource {
    TrackKind kind = TrackKind::mic;
    std::uint32_t input_rate = 0;
    std::uint32_t channels = 1;
};

// The track's name in the mixer's lines about its file ("sys", "mic").
constexpr std::string_view file_name(TrackKind kind) {
    return kind == TrackKind::sys ? "sys" : "mic";
}

// The track's name in the mixer's lines about its converter ("SCK", "mic").
constexpr std::string_view converter_name(TrackKind kind) {
    return kind == TrackKind::sys ? "SCK" : "mic";
}

// What the mixer thread keeps for one source, from its ring to its output; the system audio and
// the microphone are two of these. Mixer thread only. Every buffer is sized here, so that a drain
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

    TrackSource source;  // set by the mixer loop
    SampleConsumer consumer;
    FftResampler converter;
    std::size_t chunk;
    std::size_t max_output;
    std::vector<float> block;                // one block as it left the ring
    std::vector<float> mono;                 // that block mixed down
    std::vector<std::vector<float>> output;  // the converter's output, one channel buffer
    std::vector<float> pass;                 // converted in the current pass
    std::vector<float> level_acc;            // converted since levels were last published
    std::uint64_t total = 0;                 // samples handed to the output
    // Where the samples go: a file of its own, a channel of a shared file, or a callback. None
    // for a track not recorded.
    std::unique_ptr<TrackOutput> sink;
    bool write_failed = false;  // a write was refused before; reported once
    // When set, holds `total` for other threads to read.
    HealthCounter written;
    // When set, counts the samples the drain found not finite (NaN, ±Inf) and replaced by 0.
    HealthCounter non_finite;
    // When set (16-bit output), counts the samples handed to the output that 16-bit clips.
    HealthCounter clipped;
    // Set when the track is kept on the recording's timeline. On the heap: its delivery history
    // is some 190 kB, and a mixer loop of two tracks held by value overflowed the 1 MB stack of a
    // Windows thread.
    HeapOptional<TimedTrack> timed;
};

}  // namespace capture::mixer
