#include "capture/dsp/resampler_filter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

using Complex = std::complex<double>;

// Plain arithmetic: std::complex's operator* carries NaN/inf recovery that nothing here needs.
Complex multiply(Complex x, Complex y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

Complex scale_by(Complex x, double factor) {
    return {x.real() * factor, x.imag() * factor};
}

// The twiddles of every stage of a radix-2 transform of `size` points (a power of two), each
// stage's in a row of its own: the stage that joins halves of `half` points reads
// exp(-2 pi i k / (2 half)), k < half, from [half, 2 half). In order, the butterflies read them
// one after the other rather than a stride apart. Each stage's even twiddles are the previous
// stage's, so only the odd ones are computed, each from its exact angle.
std::vector<Complex> stage_twiddles(std::size_t size) {
    std::vector<Complex> stages(std::max<std::size_t>(size, 2));
    stages[1] = 1.0;
    for (std::size_t half = 2; half < size; half *= 2) {
        for (std::size_t k = 0; k < half; k += 2) stages[half + k] = stages[half / 2 + k / 2];
        for (std::size_t k = 1; k < half; k += 2) {
            const double angle =
                -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half);
            stages[half + k] = {std::cos(angle), std::sin(angle)};
        }
    }
    return stages;
}

// Radix-2 forward transforms of a power-of-two size (unnormalised), with stage_twiddles(size).
// The convolution below needs no bit-reversed reordering: forward_to_reversed takes the natural
// order to the bit-reversed one (decimation in frequency), forward_from_reversed the
// bit-reversed order to the natural one (decimation in time), and the products between them
// are taken bin by bin in either order.
void forward_to_reversed(std::vector<Complex>& data, const std::vector<Complex>& twiddles) {
    const std::size_t size = data.size();
    Complex* x = data.data();
    for (std::size_t half = size / 2; half >= 1; half /= 2) {
        const Complex* w = twiddles.data() + half;
        for (std::size_t start = 0; start < size; start += 2 * half) {
            Complex* low = x + start;
            Complex* high = low + half;
            for (std::size_t k = 0; k < half; ++k) {
                const Complex even = low[k];
                const Complex odd = high[k];
                low[k] = even + odd;
                high[k] = multiply(w[k], even - odd);
            }
        }
    }
}

void forward_from_reversed(std::vector<Complex>& data, const std::vector<Complex>& twiddles) {
    const std::size_t size = data.size();
    Complex* x = data.data();
    for (std::size_t half = 1; half < size; half *= 2) {
        const Complex* w = twiddles.data() + half;
        for (std::size_t start = 0; start < size; start += 2 * half) {
            Complex* low = x + start;
            Complex* high = low + half;
            for (std::size_t k = 0; k < half; ++k) {
                const Complex odd = multiply(w[k], high[k]);
                const Complex even = low[k];
                low[k] = even + odd;
                high[k] = even - odd;
            }
        }
    }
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
    // A centre on a frame or halfway between two (the common case) makes the taps symmetric
    // about it, exactly: each one past the centre is its mirror's.
    const double twice_center = 2.0 * design.center;
    const bool mirrored = twice_center == std::floor(twice_center);
    double dc_gain = 0.0;
    for (std::size_t n = first; n <= last; ++n) {
        if (mirrored && static_cast<double>(n) > design.center) {
            const double mirror = twice_center - static_cast<double>(n);
            if (mirror >= static_cast<double>(first)) {
                taps[n] = taps[static_cast<std::size_t>(mirror)];
                dc_gain += taps[n];
                continue;
            }
        }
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

    // The taps' stopband lies far below single-precision FFT round-off, so their spectrum is
    // computed once here in double precision. Only `bins` bins of a transform of any size are
    // wanted (a rate sharing no factor with the other makes it a large prime multiple), so a
    // direct DFT would cost bins x taps: seconds. Bluestein's chirp turns it into a convolution
    // done by power-of-two transforms, with every twiddle from an exact integer angle.
    const std::size_t length = last >= first ? last - first + 1 : 0;
    std::vector<std::complex<float>> spectrum(bins);
    if (length == 0 || bins == 0) return spectrum;
    const std::size_t m = std::bit_ceil(length + bins - 1);
    const auto two_n = 2 * static_cast<std::uint64_t>(fft_size);
    // chirp[j] = exp(-i pi j^2 / fft_size), j^2 taken modulo 2 fft_size so the angle stays exact;
    // each of the three uses below reads it for j < max(length, bins).
    std::vector<Complex> chirp(std::max(length, bins));
    std::uint64_t square = 0;  // j^2 modulo 2 fft_size, stepped by 2j + 1 rather than divided
    for (std::size_t j = 0; j < chirp.size(); ++j) {
        if (j > 0) {
            square += 2 * static_cast<std::uint64_t>(j) - 1;
            while (square >= two_n) square -= two_n;
        }
        const double angle =
            -std::numbers::pi * static_cast<double>(square) / static_cast<double>(fft_size);
        chirp[j] = {std::cos(angle), std::sin(angle)};
    }
    const auto twiddle = stage_twiddles(m);
    std::vector<Complex> a(m), b(m);
    for (std::size_t j = 0; j < length; ++j) a[j] = scale_by(chirp[j], taps[first + j]);
    // b[j] = conj(chirp(j - (length - 1))), for j - (length - 1) from -(length - 1) to bins - 1.
    for (std::size_t j = 0; j + 1 < length + bins; ++j) {
        const std::size_t distance = j >= length - 1 ? j - (length - 1) : (length - 1) - j;
        b[j] = std::conj(chirp[distance]);
    }
    forward_to_reversed(a, twiddle);
    forward_to_reversed(b, twiddle);
    // The inverse transform is the forward one of the conjugate, conjugated (below).
    for (std::size_t j = 0; j < m; ++j) a[j] = std::conj(multiply(a[j], b[j]));
    forward_from_reversed(a, twiddle);
    const double gain = scale / (dc_gain * static_cast<double>(m));
    for (std::size_t k = 0; k < bins; ++k) {
        // Bin k of the taps from `first` on, then their shift to `first`.
        const Complex shifted = multiply(chirp[k], std::conj(a[k + length - 1]));
        const auto turn = static_cast<std::uint64_t>(k) * first % fft_size;
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(turn) / static_cast<double>(fft_size);
        const Complex sum = multiply(shifted, Complex{std::cos(angle), std::sin(angle)});
        spectrum[k] = std::complex<float>(scale_by(sum, gain));
    }
    return spectrum;
}

}  // namespace capture::mixer
