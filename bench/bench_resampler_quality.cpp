// Converter quality, ours against the peers, to 16 kHz from 48000 and 44100 Hz: noise plus
// distortion below an off-grid tone, aliasing rejection of off-grid tones from 8.5 kHz to the
// input Nyquist, passband deviation from 50 Hz to 7 kHz and the -3 dB point. Prints a table.
// Tones are off-grid (not multiples of 50 Hz) so that no error repeats in step with the blocks.

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "converters.hpp"

namespace {

constexpr std::uint32_t kOutputRate = 16000;
constexpr double kAmplitude = 0.5;  // -6 dBFS

struct Run {
    std::vector<float> output;
    std::size_t delay = 0;  // ours only: the reported delay
};

// Converts `seconds` of a tone in 20 ms chunks.
Run convert_tone(bench::Kind kind, std::uint32_t input_rate, double frequency, double seconds) {
    // 20 ms of input: 960 frames at 48000 Hz, 882 at 44100 Hz. Both divide exactly.
    const std::size_t chunk = input_rate / 50;
    auto converter = bench::make_converter(kind, input_rate, kOutputRate, chunk);
    // Rounded down to whole chunks, since the loop below passes a full chunk in every call. For
    // example 0.75 s at 44100 Hz is 33075 frames, or 37.5 chunks, so 37 chunks (32634 frames) are
    // used.
    const auto frames = static_cast<std::size_t>(seconds * input_rate) / chunk * chunk;
    std::vector<float> input(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        input[i] = static_cast<float>(kAmplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                            static_cast<double>(i) / input_rate));
    }
    Run run;
    // A chunk yields 320 frames on average at 16 kHz, but a converter may hold frames back and
    // release them in a burst, hence the generous room.
    std::vector<float> out(4 * chunk);
    // Nothing flushes the converter after the last chunk, so the output lacks whatever it still
    // holds and its length can differ from one kind to the next. Callers must take the length from
    // `output.size()`.
    for (std::size_t at = 0; at < frames; at += chunk) {
        const auto written = converter->process(input.data() + at, chunk, out.data(), out.size());
        run.output.insert(run.output.end(), out.begin(),
                          out.begin() + static_cast<std::ptrdiff_t>(written));
    }
    if (auto* ours = dynamic_cast<bench::OursConverter*>(converter.get())) {
        run.delay = ours->delay();
    }
    return run;
}

struct Fit {
    double amplitude = 0.0;
    double residual_rms = 0.0;
    double signal_rms = 0.0;
};

// Least-squares fit of c + a sin + b cos at `frequency` over output[from, to).
Fit fit_tone(const std::vector<float>& y, std::size_t from, std::size_t to, double frequency) {
    // `m` and `v` accumulate the normal equations: sums of basis products, and of the basis times
    // the output. Fitting both sine and cosine leaves the phase free, so a converter's delay does
    // not count as an error, and the constant term keeps a DC offset out of the residual.
    double m[3][3] = {}, v[3] = {};
    const double w = 2.0 * std::numbers::pi * frequency / kOutputRate;
    for (std::size_t i = from; i < to; ++i) {
        const double basis[3] = {1.0, std::sin(w * static_cast<double>(i)),
                                 std::cos(w * static_cast<double>(i))};
        for (int r = 0; r < 3; ++r) {
            v[r] += basis[r] * y[i];
            for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
        }
    }
    // Gaussian elimination on the 3x3 normal equations.
    for (int p = 0; p < 3; ++p) {
        // There is no pivoting. The matrix is symmetric and positive definite as long as the
        // window is long enough and the frequency lies strictly between 0 and 8 kHz, so the pivots
        // stay above zero.
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    }
    double x[3];
    // Back substitution, from the last row up: each row needs the unknowns after it.
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c) s -= m[r][c] * x[c];
        x[r] = s / m[r][r];
    }
    double residual = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double model = x[0] + x[1] * std::sin(w * static_cast<double>(i)) +
                             x[2] * std::cos(w * static_cast<double>(i));
        residual += (y[i] - model) * (y[i] - model);
    }
    // The difference is unsigned and becomes a divisor, so the caller must pass `from` < `to`.
    const double n = static_cast<double>(to - from);
    // a sin + b cos is one sine of amplitude hypot(a, b): 0.3 and 0.4 give 0.5, whatever the
    // phase.
    const double amplitude = std::hypot(x[1], x[2]);
    return {amplitude, std::sqrt(residual / n), amplitude / std::sqrt(2.0)};
}

double db(double ratio) {
    // For amplitude or RMS ratios: 0.5 gives about -6 dB. Ratios of energies need a factor of 10
    // instead.
    return 20.0 * std::log10(ratio);
}

// Steady-state window: skip the first 0.25 s of output.
constexpr std::size_t kSkip = kOutputRate / 4;

struct Quality {
    double noise_distortion_db = 0.0;       // fitted tone vs residual
    // Negative means not measured, and main() then prints a dash.
    double against_delayed_sine_db = -1.0;  // ours: vs the analytic sine at the reported delay
    // Starts far above any real figure so that the first tone tested replaces it.
    double worst_alias_db = 1e9;
    double worst_alias_hz = 0.0;
    double passband_dev_db = 0.0;
    double minus3_hz = 0.0;
};

double gain_db(bench::Kind kind, std::uint32_t rate, double frequency) {
    // Must stay well above the 0.25 s that kSkip removes; 0.75 s leaves about half a second to
    // fit.
    const auto run = convert_tone(kind, rate, frequency, 0.75);
    return db(fit_tone(run.output, kSkip, run.output.size(), frequency).amplitude / kAmplitude);
}

Quality measure(bench::Kind kind, std::uint32_t rate) {
    Quality q;
    const double tone = 997.0;
    const auto run = convert_tone(kind, rate, tone, 2.0);
    const auto fit = fit_tone(run.output, kSkip, run.output.size(), tone);
    q.noise_distortion_db = db(fit.signal_rms / fit.residual_rms);
    if (kind == bench::Kind::Ours) {
        double signal = 0.0, error = 0.0;
        for (std::size_t m = kSkip; m < run.output.size(); ++m) {
            // Output sample m shows the input as it was `delay` samples earlier. The subtraction
            // is unsigned, so the reported delay must not exceed kSkip (4000 samples). Unlike the
            // fit, this comparison also charges gain and phase errors to the converter.
            const double t = static_cast<double>(m - run.delay) / kOutputRate;
            const double expected = kAmplitude * std::sin(2.0 * std::numbers::pi * tone * t);
            signal += expected * expected;
            error += (run.output[m] - expected) * (run.output[m] - expected);
        }
        // A factor of 10 because both sums are of squares, that is, energies.
        q.against_delayed_sine_db = 10.0 * std::log10(signal / error);
    }

    // These tones lie above the output's 8 kHz Nyquist frequency, so an ideal converter would
    // output silence. At 48000 Hz the loop tries 32 tones, the last at 23606.3 Hz.
    for (double f = 8500.0; f < rate / 2.0 - 50.0; f += 487.3) {
        const auto alias = convert_tone(kind, rate, f, 0.75);
        double energy = 0.0;
        for (std::size_t m = kSkip; m < alias.output.size(); ++m) {
            // Total energy rather than a fit: a tone that leaks through lands on a folded
            // frequency, and everything left in the output counts against the converter.
            energy += alias.output[m] * alias.output[m];
        }
        const double rms = std::sqrt(energy / static_cast<double>(alias.output.size() - kSkip));
        // Relative to the RMS of the input tone, so larger is better and the smallest value is the
        // worst.
        const double rejection = db(kAmplitude / std::sqrt(2.0) / rms);
        if (rejection < q.worst_alias_db) {
            q.worst_alias_db = rejection;
            q.worst_alias_hz = f;
        }
    }

    // The last step is cut short to land on the band edge: after 6958.3 Hz comes 7000, not 7055.6.
    // std::min then returns the literal itself, which makes the exact comparison below reliable.
    for (double f = 50.0; f <= 7000.0; f = std::min(f + 97.3, f < 7000.0 ? 7000.0 : 1e9)) {
        q.passband_dev_db = std::max(q.passband_dev_db, std::fabs(gain_db(kind, rate, f)));
        if (f == 7000.0) break;
    }

    // Bisection for the -3 dB point. It relies on the gain being above -3 dB at 6 kHz, below it at
    // 8 kHz and crossing once between. Fourteen halvings shrink the 2000 Hz bracket to about 0.12
    // Hz.
    double low = 6000.0, high = 8000.0;
    for (int i = 0; i < 14; ++i) {
        const double mid = 0.5 * (low + high);
        (gain_db(kind, rate, mid) > -3.0 ? low : high) = mid;
    }
    q.minus3_hz = 0.5 * (low + high);
    return q;
}

}  // namespace

int main() {
    const bench::Kind kinds[] = {bench::Kind::Ours, bench::Kind::SoxrHq, bench::Kind::SoxrVhq,
                                 bench::Kind::SrcBest};
    std::printf("converter quality, tone 997 Hz at -6 dBFS, 20 ms chunks, mono f32\n");
    for (std::uint32_t rate : {48000u, 44100u}) {
        std::printf("\n%u -> %u Hz\n", rate, kOutputRate);
        std::printf("%-26s %9s %12s %22s %14s %10s\n", "converter", "N+D dB", "vs delay dB",
                    "alias rej dB (worst)", "ripple dB", "-3 dB Hz");
        for (auto kind : kinds) {
            const auto q = measure(kind, rate);
            char delayed[32] = "-";
            if (q.against_delayed_sine_db >= 0.0) {
                std::snprintf(delayed, sizeof delayed, "%.1f", q.against_delayed_sine_db);
            }
            std::printf("%-26s %9.1f %12s %12.1f @ %5.0f Hz %14.5f %10.0f\n",
                        bench::kind_name(kind), q.noise_distortion_db, delayed, q.worst_alias_db,
                        q.worst_alias_hz, q.passband_dev_db, q.minus3_hz);
        }
    }
    return 0;
}
