#pragma once

// Analysis of the recorder's output files, for the checker program and the end-to-end tests:
// the exact header bytes, the level, the dominant frequency and gaps in a recorded tone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace capture::tools {

inline constexpr std::uint32_t kWavRate = 16000;
inline constexpr std::size_t kWavHeaderBytes = 68;

// The 68 header bytes of a finished file holding `data_bytes` bytes of samples.
std::array<std::uint8_t, kWavHeaderBytes> expected_header(std::uint32_t data_bytes);

struct WavContents {
    std::vector<float> samples;
    // Empty when the header is exactly right for the file's length; otherwise what is wrong.
    std::string header_problem;
};

// Reads a whole file. Error: the file cannot be read or is shorter than a header.
std::expected<WavContents, std::string> read_wav(const std::string& path);

// Root mean square; 0 for no samples.
double rms(std::span<const float> samples);

// Magnitude spectrum of a whole recording (Hann window), for locating tones.
class Spectrum {
  public:
    Spectrum(std::span<const float> samples, double rate);
    // Frequency of the strongest component, interpolated between bins; 0 without samples.
    double dominant_hz() const;
    // Strongest level within ±3 Hz of `hz`, in dB relative to the strongest component.
    double relative_db(double hz) const;

  private:
    double bin_hz_ = 0.0;
    std::vector<double> magnitude_;
};

struct Gap {
    // Silence: a run of exact zeros. Discontinuity: one sample that a continuous sine cannot
    // reach from the two before it. Broken: a stretch where short windows are not a sine of the
    // tone at the file's level (a hole or a splice, however the converter smoothed it).
    enum class Kind { Silence, Discontinuity, Broken };
    Kind kind;
    std::size_t start;   // sample index
    std::size_t length;  // samples (1 for a discontinuity)
};

// Length of the windows that find_gaps fits a sine to.
inline constexpr double kFitWindowSeconds = 0.004;

// Gaps in a recorded pure tone of `tone_hz`, after its onset and the converter's settling time:
// runs of exact zeros of 1 ms or more, jumps that a continuous sine of that frequency cannot
// make, and stretches where a sine of that frequency (any amplitude and phase) fitted to each
// 4 ms window leaves a residual above 5 % of the file's amplitude or where the fitted amplitude
// falls below half of it. A hole of 5 ms anywhere after the settling time is found, unless it is
// a splice that drops a whole number of the tone's periods, which leaves no trace in the tone.
// Returns at most `max_gaps` of them.
std::vector<Gap> find_gaps(std::span<const float> samples, double rate, double tone_hz,
                           std::size_t max_gaps = 20);

}  // namespace capture::tools
