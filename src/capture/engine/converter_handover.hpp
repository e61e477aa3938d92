#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/dsp/fft_resampler.hpp"

namespace capture::mixer {

struct Track;

// A track's converter from one input rate to the track's output rate, with the buffers sized for
// it: what a track swaps when its device's rate changes.
struct TrackConverter {
    std::uint32_t input_rate = 0;
    FftResampler converter;
    std::size_t chunk = 0;
    std::size_t max_output = 0;
    std::vector<float> block;
    std::vector<float> mono;
    std::vector<std::vector<float>> output;
};

// A converter for 20 ms chunks of `channels`-value frames at `input_rate`; the error is the
// converter's own. Allocates.
std::expected<TrackConverter, std::string> make_track_converter(std::uint32_t input_rate,
                                                                std::uint32_t output_rate,
                                                                std::uint32_t channels);

// Converters made ahead for the rates a track's device may switch to, handed to the mixer thread
// when the first delivery at that rate reaches it. Made off the audio path (the thread that opens
// the new stream), since making one allocates and plans FFTs; the mixer swaps one in place with
// its track's, keeping the old one for a switch back, so the swap neither allocates nor frees.
// The lock is never waited for on the mixer thread: it only tries it, and tries again later.
class ConverterHandover {
  public:
    ConverterHandover(std::uint32_t output_rate, std::uint32_t channels)
        : output_rate_(output_rate), channels_(channels) {}

    // Any thread but the mixer's: makes a converter for `rate` unless one is held already.
    // Allocates; the lock is held only to look and to store.
    std::expected<void, std::string> prepare(std::uint32_t rate);

    enum class Swap {
        done,     // the track converts from `rate` now; its old converter is kept here
        busy,     // the lock was taken: try again later
        missing,  // nothing made for `rate`
    };
    // Mixer thread: swaps the track's converter and buffers (for `from` Hz) with the one held for
    // `rate`. No allocation, no wait.
    Swap swap_into(Track& track, std::uint32_t from, std::uint32_t rate) noexcept;

    static constexpr std::size_t kSlots = 4;

  private:
    std::uint32_t output_rate_;
    std::uint32_t channels_;
    std::mutex mutex_;
    std::array<std::unique_ptr<TrackConverter>, kSlots> slots_{};
    std::size_t next_replaced_ = 0;  // the slot a new rate takes when all are held
};

}  // namespace capture::mixer
