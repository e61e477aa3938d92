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

// exp(-2 pi i j / size) for j < size / 2, size a power of two.
std::vector<Complex> fft_twiddles(std::size_t size) {
    std::vector<Complex> twiddle(size / 2);
    for (std::size_t j = 0; j < twiddle.size(); ++j) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(size);
        twiddle[j] = {std::cos(angle), std::sin(angle)};
    }
    return twiddle;
}

// Radix-2 transform of a power-of-two size; `inverse` conjugates the twiddles (unnormalised).
void fft_in_place(std::vector<Complex>& x, const std::vector<Complex>& twiddle, bool inverse) {
    const std::size_t size = x.size();
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t half = 1; half < size; half *= 2) {
        const std::size_t stride = size / (2 * half);
        for (std::size_t start = 0; start < size; start += 2 * half) {
            for (std::size_t k = 0; k < half; ++k) {
                Complex w = twiddle[k * stride];
                if (inverse) w = std::conj(w);
                const Complex odd = multiply(w, x[start + k + half]);
                const Complex even = x[start + k];
                x[start + k] = even + odd;
                x[start + k + half] = even - odd;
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
    // chirp(j) = exp(-i pi j^2 / fft_size), j^2 taken modulo 2 fft_size so the angle stays exact.
    auto chirp = [&](std::size_t j) {
        const auto square = static_cast<std::uint64_t>(j) * j % two_n;
        const double angle =
            -std::numbers::pi * static_cast<double>(square) / static_cast<double>(fft_size);
        return Complex{std::cos(angle), std::sin(angle)};
    };
    const auto twiddle = fft_twiddles(m);
    std::vector<Complex> a(m), b(m);
    for (std::size_t j = 0; j < length; ++j) a[j] = scale_by(chirp(j), taps[first + j]);
    // b[j] = conj(chirp(j - (length - 1))), for j - (length - 1) from -(length - 1) to bins - 1.
    for (std::size_t j = 0; j + 1 < length + bins; ++j) {
        const std::size_t distance = j >= length - 1 ? j - (length - 1) : (length - 1) - j;
        b[j] = std::conj(chirp(distance));
    }
    fft_in_place(a, twiddle, false);
    fft_in_place(b, twiddle, false);
    for (std::size_t j = 0; j < m; ++j) a[j] = multiply(a[j], b[j]);
    fft_in_place(a, twiddle, true);
    const double gain = scale / (dc_gain * static_cast<double>(m));
    for (std::size_t k = 0; k < bins; ++k) {
        // Bin k of the taps from `first` on, then their shift to `first`.
        const Complex shifted = multiply(chirp(k), a[k + length - 1]);
        const auto turn = static_cast<std::uint64_t>(k) * first % fft_size;
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(turn) / static_cast<double>(fft_size);
        const Complex sum = multiply(shifted, Complex{std::cos(angle), std::sin(angle)});
        spectrum[k] = std::complex<float>(scale_by(sum, gain));
    }
    return spectrum;
}

}  // namespace capture::mixer
