#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace capture::mixer {

inline constexpr std::size_t kLeft = 0;
inline constexpr std::size_t kRight = 1;

// Takes frames of interleaved samples (left, right, left, right, ...).
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // The first error of this batch; the frames that hit it are lost.
    virtual std::expected<void, std::string> write_frames(std::span<const float> interleaved) = 0;
};

// Puts two mono tracks that share one timeline side by side, as the left and right channels of
// one stream: sample n of each track goes into frame n.
//
// The tracks arrive in passes of different sizes at different moments, so whatever one channel
// has beyond the other is held until the other catches up, in storage sized at construction
// (`max_lead` samples). A channel that falls further behind than that (its device stalled, and
// the timeline fills its gap with silence only once the device delivers again or the recording
// ends) is written as silence for the held samples that no longer fit, and as many of its own
// samples are skipped when they come: they belong to instants already written, which is where
// the timeline puts the silence of the gap. The leading channel never loses a sample, and memory
// stays bounded however long the stall. At the end the shorter channel is padded with silence.
//
// Move-only; mixer thread only. Allocates only in the constructor.
class StereoInterleaver {
  public:
    // `max_lead`: samples one channel may run ahead of the other (at least 1);
    // `batch_frames`: frames handed to the sink at once (at least 1).
    StereoInterleaver(std::size_t max_lead, std::size_t batch_frames);

    // Appends samples to one channel (kLeft or kRight) and hands every frame that both channels
    // now complete to `sink`. The first error of the sink is returned.
    std::expected<void, std::string> push(std::size_t channel, std::span<const float> samples,
                                          FrameSink& sink);

    // Hands the held samples to `sink` with silence in the other channel; both channels then
    // have the same length. Push nothing after it.
    std::expected<void, std::string> finish(FrameSink& sink);

    // Frames handed to the sink so far.
    [[nodiscard]] std::uint64_t frames() const { return frames_; }
    // Samples pushed to a channel so far, skipped ones included.
    [[nodiscard]] std::uint64_t pushed(std::size_t channel) const { return pushed_[channel]; }
    // Samples of a channel written as silence because it was too far behind.
    [[nodiscard]] std::uint64_t silenced(std::size_t channel) const { return silenced_[channel]; }

  private:
    // Frames from the oldest `n` held samples, the other channel from `other` (silence if null).
    void emit_held(std::size_t n, const float* other, std::expected<void, std::string>& result,
                   FrameSink& sink);
    void flush(std::expected<void, std::string>& result, FrameSink& sink);

    std::vector<float> held_;  // ring of the leading channel's samples
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t held_channel_ = kLeft;
    std::vector<float> batch_;  // interleaved frames on their way to the sink
    std::size_t batched_ = 0;   // values in batch_
    std::array<std::uint64_t, 2> skip_{};
    std::array<std::uint64_t, 2> pushed_{};
    std::array<std::uint64_t, 2> silenced_{};
    std::uint64_t frames_ = 0;
};

}  // namespace capture::mixer
