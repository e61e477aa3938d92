#include "capture/dsp/resampler_filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "capture/dsp/bessel_i0.hpp"

namespace capture::mixer {
namespace {

double kaiser_beta(double attenuation_db) {
    if (attenuation_db > 50.0) return 0.1102 * (attenuation_db - 8.7);
    if (attenuation_db >= 21.0) {
        return 0.5842 * std::pow(attenuation_db - 21.0, 0.4) + 0.07886 * (attenuation_db - 21.0);
    }
    return 0.0;
}

}  // namespace

LowPassDesign design_low_pass(double input_rate, double output_rate, double center,
                              double half_width) {
    // Kaiser's estimate: order = (A - 7.95) / (14.36 * transition width in cycles per frame).
    const double order = 2.0 * half_width;
    const double stop_edge = 0.5 * std::min(input_rate, output_rate) / input_rate;
    // Very short filters (blocks of a few frames) cannot reach the attenuation; they keep half the
    // band rather than a cutoff at or below zero.
    const double transition =
        std::min((kStopbandAttenuationDb - 7.95) / (14.36 * order), stop_edge);
    return LowPassDesign{
        .cutoff = stop_edge - transition / 2.0,
        .half_width = half_width,
        .center = center,
        .beta = kaiser_beta(kStopbandAttenuationDb),
    };
}

std::vector<std::complex<float>> low_pass_spectrum(const LowPassDesign& design,
                                                   std::size_t fft_size, std::size_t bins,
                                                   double scale) {
    const auto first =
        static_cast<std::size_t>(std::max(0.0, std::ceil(design.center - design.half_width)));
    const auto last = std::min(
        fft_size - 1, static_cast<std::size_t>(std::floor(design.center + design.half_width)));
    const double i0_beta = bessel_i0(design.beta);
    std::vector<double> taps(fft_size, 0.0);
    double dc_gain = 0.0;
    for (std::size_t n = first; n <= last; ++n) {
        const double t = static_cast<double>(n) - design.center;
        const double r = design.half_width > 0.0 ? t / design.half_width : 0.0;
        const double window =
            bessel_i0(design.beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
        const double x = 2.0 * design.cutoff * t;
        const double sinc =
            x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        taps[n] = 2.0 * design.cutoff * sinc * window;
        dc_gain += taps[n];
    }

    // Direct DFT with an exact twiddle table: the taps' stopband lies far below single-precision
    // FFT round-off, so the spectrum is computed once here in double precision.
    std::vector<std::complex<double>> twiddle(fft_size);
    for (std::size_t j = 0; j < fft_size; ++j) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(fft_size);
        twiddle[j] = {std::cos(angle), std::sin(angle)};
    }
    std::vector<std::complex<float>> spectrum(bins);
    const double gain = scale / dc_gain;
    for (std::size_t k = 0; k < bins; ++k) {
        std::complex<double> sum{};
        std::size_t index = (k * first) % fft_size;
        for (std::size_t n = first; n <= last; ++n) {
            sum += taps[n] * twiddle[index];
            index += k;
            if (index >= fft_size) index -= fft_size;
        }
        spectrum[k] = std::complex<float>(sum * gain);
    }
    return spectrum;
}

}  // namespace capture::mixer
