#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace capture::mixer {

// Anti-aliasing/anti-imaging low-pass of the FFT converter: a Kaiser-windowed sinc sampled at the
// input rate. It is centred on `center` input frames (a fractional centre is allowed, so that the
// converter's delay is a whole number of output frames) and spans center +- half_width.
struct LowPassDesign {
    double cutoff = 0.0;      // -6 dB point, cycles per input frame
    double half_width = 0.0;  // input frames either side of the centre
    double center = 0.0;      // input frames
    double beta = 0.0;        // Kaiser window shape
};

// Stopband attenuation the filter is designed for, in dB.
inline constexpr double kStopbandAttenuationDb = 150.0;

// Designs the low-pass for a conversion between the two rates whose taps lie within
// [center - half_width, center + half_width]: the stopband starts at the lower of the two Nyquist
// frequencies and the transition band is as narrow as that length allows.
LowPassDesign design_low_pass(double input_rate, double output_rate, double center,
                              double half_width);

// Bins 0..bins-1 of the fft_size-point DFT of the filter's taps (integer frames 0..fft_size-1),
// multiplied by `scale`, with unit gain at DC before scaling. Computed in double precision.
std::vector<std::complex<float>> low_pass_spectrum(const LowPassDesign& design,
                                                   std::size_t fft_size, std::size_t bins,
                                                   double scale);

}  // namespace capture::mixer
