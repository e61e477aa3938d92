#pragma once

namespace capture {

// Modified Bessel function of the first kind, order 0, for the Kaiser windows of the converter
// and the ratio stage (power series; converges fast for the windows' arguments).
inline double bessel_i0(double x) noexcept {
    double sum = 1.0;
    double term = 1.0;
    const double quarter_x2 = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        term *= quarter_x2 / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace capture
