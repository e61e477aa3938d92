#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "capture/dsp/real_fft.hpp"

namespace capture::echo {

// Finds how late the reference (what the machine played) comes back in the microphone: the lag
// of the peak of the two tracks' phase-weighted cross-correlation, summed over segments of half
// a second (overlapping by half, by three quarters after a reset) in which the reference plays; a
// delay counts once two analyses in a row agree on it. A near-end voice or room noise only adds to
// the floor the peak has to stand out of. Mixer thread only; push() allocates nothing.
class DelayFinder {
  public:
    // Lags from 0 to `max_delay_ms` are looked at.
    static std::expected<DelayFinder, std::string> create(std::uint32_t rate,
                                                          std::uint32_t max_delay_ms);

    DelayFinder(DelayFinder&&) noexcept = default;
    DelayFinder& operator=(DelayFinder&&) noexcept = default;

    // Samples of both tracks at the same places on the timeline.
    void push(const float* mic, const float* ref, std::size_t count) noexcept;

    // The delay in samples, once one stood out clearly in the segments so far.
    [[nodiscard]] std::optional<std::uint32_t> delay() const noexcept { return delay_; }
    // Segments that went into the estimate since the last reset.
    [[nodiscard]] std::uint32_t segments() const noexcept { return segments_; }

    // Forgets everything (the echo path changed).
    void reset() noexcept;

  private:
    DelayFinder(std::uint32_t rate, std::size_t segment, std::size_t max_lag, mixer::RealFft fft);
    void analyse() noexcept;
    bool quick() const noexcept;
    float edge_weight(std::size_t i) const noexcept;

    std::uint32_t rate_;
    std::size_t segment_;  // samples per segment; the transform is twice as long
    std::size_t max_lag_;
    mixer::RealFft fft_;
    std::vector<float> mic_;  // the segment being gathered
    std::vector<float> ref_;
    std::size_t fill_ = 0;
    std::vector<std::complex<float>> mic_spectrum_;
    std::vector<std::complex<double>> cross_;  // summed over the segments
    std::uint32_t segments_ = 0;
    std::optional<std::uint32_t> delay_;
    std::optional<std::uint32_t> candidate_;  // another delay, awaiting a second analysis
    std::vector<float> taper_;                // the segments' edges, rising from 0
};

}  // namespace capture::echo
