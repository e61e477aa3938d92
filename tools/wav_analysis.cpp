#include "wav_analysis.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace capture::tools {

namespace {

// Shifting instead of copying memory puts the low byte first on any host: 0xFFFE is stored as FE
// FF.
void put_u16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint64_t get_u64(const std::uint8_t* at) {
    return std::uint64_t{get_u32(at)} | std::uint64_t{get_u32(at + 4)} << 32;
}

void put_u64(std::uint8_t* at, std::uint64_t value) {
    put_u32(at, static_cast<std::uint32_t>(value));
    put_u32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

// A recorder's mono file as general readers want it (front centre, a 12-byte fact chunk after
// fmt): checks both, then gives the file as it would be with the test program's header (front
// left, no fact chunk), its sizes moved by the 12 bytes. Other files come back unchanged.
std::vector<std::uint8_t> without_fact(std::vector<std::uint8_t> bytes, std::string& problem) {
    constexpr std::size_t kFact = 12;
    const bool room = bytes.size() >= 16 && (std::memcmp(&bytes[12], "JUNK", 4) == 0 ||
                                             std::memcmp(&bytes[12], "ds64", 4) == 0);
    const std::size_t fmt = room ? 12 + 36 : 12;
    const std::size_t fact = fmt + 48;
    if (bytes.size() < fact + kFact + 8 || std::memcmp(&bytes[fact], "fact", 4) != 0) return bytes;
    const bool rf64 = std::memcmp(&bytes[0], "RF64", 4) == 0;
    const std::uint64_t data = bytes.size() - fact - kFact - 8;
    const std::uint32_t frames = get_u32(&bytes[fact + 8]);
    if (get_u32(&bytes[fact + 4]) != 4) {
        problem = "its fact chunk is not 4 bytes";
    } else if (get_u32(&bytes[fmt + 28]) != 4) {
        problem = "a mono file with a fact chunk is not front centre (channel mask " +
                  std::to_string(get_u32(&bytes[fmt + 28])) + ")";
    } else if (rf64 ? frames != 0xFFFFFFFF : frames != data / 4) {
        problem = "fact chunk holds " + std::to_string(frames) + " frames; the file " +
                  std::to_string(data / 4);
    }
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(fact),
                bytes.begin() + static_cast<std::ptrdiff_t>(fact + kFact));
    put_u32(&bytes[fmt + 28], 1);
    if (rf64) {
        put_u64(&bytes[20], get_u64(&bytes[20]) - kFact);
    } else {
        put_u32(&bytes[4], get_u32(&bytes[4]) - static_cast<std::uint32_t>(kFact));
    }
    return bytes;
}

// A recorder's file with the 36 bytes of room for RF64 after "WAVE" (a JUNK chunk, or the ds64
// chunk it turned into): checks that room, then gives the file as it would be with the plain
// header, its sizes filled in as a plain file's. Files without the room come back unchanged.
std::vector<std::uint8_t> without_rf64_room(std::vector<std::uint8_t> bytes, std::string& problem) {
    constexpr std::size_t kRoom = 36;
    if (bytes.size() < kWavHeaderBytes + kRoom) return bytes;
    const bool rf64 = std::memcmp(&bytes[0], "RF64", 4) == 0;
    const bool junk = std::memcmp(&bytes[12], rf64 ? "ds64" : "JUNK", 4) == 0;
    if (!junk) return bytes;
    const std::uint64_t data = bytes.size() - kWavHeaderBytes - kRoom;
    if (get_u32(&bytes[16]) != 28) problem = "its JUNK/ds64 chunk is not 28 bytes";
    if (rf64) {
        if (get_u32(&bytes[4]) != 0xFFFFFFFF || get_u32(&bytes[kRoom + 64]) != 0xFFFFFFFF) {
            problem = "an RF64 file's 32-bit sizes are not 0xFFFFFFFF";
        } else if (get_u64(&bytes[20]) != 96 + data || get_u64(&bytes[28]) != data ||
                   get_u64(&bytes[36]) != data / 4 || get_u32(&bytes[44]) != 0) {
            problem = "ds64 sizes " + std::to_string(get_u64(&bytes[20])) + "/" +
                      std::to_string(get_u64(&bytes[28])) + " do not match the file (" +
                      std::to_string(bytes.size()) + " bytes)";
        }
    } else {
        for (std::size_t i = 20; i < 48; ++i) {
            if (bytes[i] != 0) problem = "its JUNK chunk is not zero";
        }
        if (get_u32(&bytes[4]) != 96 + data) {
            problem = "RIFF size field " + std::to_string(get_u32(&bytes[4])) +
                      " does not match the file (" + std::to_string(bytes.size()) + " bytes)";
        }
    }
    bytes.erase(bytes.begin() + 12, bytes.begin() + 12 + kRoom);
    std::memcpy(&bytes[0], "RIFF", 4);
    put_u32(&bytes[4], static_cast<std::uint32_t>(60 + data));
    put_u32(&bytes[64], static_cast<std::uint32_t>(data));
    return bytes;
}

}  // namespace

// The RIFF size leaves out the 8 bytes of its own tag and size field, hence 60 rather than 68 plus
// the data: 4 bytes of samples give 64 in a 72-byte file.
std::array<std::uint8_t, kWavHeaderBytes> expected_header(std::uint32_t data_bytes) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put_u32(&h[4], 60 + data_bytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    // The 40 bytes of format fields run from offset 20 to 59, which is why the data tag sits at
    // 60.
    put_u32(&h[16], 40);
    put_u16(&h[20], 0xFFFE);
    put_u16(&h[22], 1);
    put_u32(&h[24], kWavRate);
    put_u32(&h[28], kWavRate * 4);
    put_u16(&h[32], 4);
    put_u16(&h[34], 32);
    put_u16(&h[36], 22);
    put_u16(&h[38], 32);
    put_u32(&h[40], 1);
    const std::uint8_t ieee_float[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(&h[44], ieee_float, 16);
    std::memcpy(&h[60], "data", 4);
    put_u32(&h[64], data_bytes);
    return h;
}

std::expected<WavContents, std::string> read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path);
    std::vector<std::uint8_t> read((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    std::string room_problem;
    std::string fact_problem;
    const std::vector<std::uint8_t> bytes =
        without_rf64_room(without_fact(std::move(read), fact_problem), room_problem);
    if (room_problem.empty()) room_problem = fact_problem;
    if (bytes.size() < kWavHeaderBytes) {
        return std::unexpected(path + " is " + std::to_string(bytes.size()) +
                               " bytes, shorter than the 68-byte header");
    }
    WavContents contents;
    const std::size_t data_bytes = bytes.size() - kWavHeaderBytes;
    if (data_bytes % 4 != 0) {
        contents.header_problem =
            "data length " + std::to_string(data_bytes) + " is not a whole number of samples";
    } else {
        const auto want = expected_header(static_cast<std::uint32_t>(data_bytes));
        const auto mismatch = std::mismatch(want.begin(), want.end(), bytes.begin());
        if (mismatch.first != want.end()) {
            const auto offset = static_cast<std::size_t>(mismatch.first - want.begin());
            contents.header_problem = "header byte " + std::to_string(offset) + " is " +
                                      std::to_string(*mismatch.second) + ", expected " +
                                      std::to_string(*mismatch.first) + " (RIFF size field " +
                                      std::to_string(get_u32(&bytes[4])) + ", data size field " +
                                      std::to_string(get_u32(&bytes[64])) + ", file " +
                                      std::to_string(bytes.size()) + " bytes)";
        }
    }
    if (contents.header_problem.empty()) contents.header_problem = room_problem;
    contents.samples.resize(data_bytes / 4);
    for (std::size_t i = 0; i < contents.samples.size(); ++i) {
        const std::uint32_t bits = get_u32(&bytes[kWavHeaderBytes + 4 * i]);
        contents.samples[i] = std::bit_cast<float>(bits);
    }
    return contents;
}

double rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Bin k stands for k * rate / n Hz, so 16000 samples at 16 kHz give 8001 bins 1 Hz apart. Fewer
// than two samples leave the spectrum empty, which the queries test for; that also keeps n - 1 in
// the window formula above zero.
Spectrum::Spectrum(std::span<const float> samples, double rate) {
    const std::size_t n = samples.size();
    if (n < 2) return;
    bin_hz_ = rate / static_cast<double>(n);
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    // The input may be used as scratch space by the transform, because it is not read again after
    // the plan has run.
    fftwf_plan plan =
        fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    for (std::size_t i = 0; i < n; ++i) {
        // Tapering both ends to zero keeps a tone that does not fill a whole number of periods
        // from leaking into distant bins, where relative_db would take it for another component.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                              static_cast<double>(n - 1));
        in[i] = static_cast<float>(samples[i] * w);
    }
    fftwf_execute(plan);
    magnitude_.resize(n / 2 + 1);
    for (std::size_t k = 0; k < magnitude_.size(); ++k) {
        magnitude_[k] = std::hypot(static_cast<double>(out[k][0]), static_cast<double>(out[k][1]));
    }
    magnitude_[0] = 0.0;  // a DC offset is not a tone
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

// Silence leaves bin 0 as the first maximum, so the result is 0 Hz. A peak in the first or last
// bin lacks a neighbour and is returned without interpolation.
double Spectrum::dominant_hz() const {
    if (magnitude_.size() < 3) return 0.0;
    const auto peak = static_cast<std::size_t>(
        std::max_element(magnitude_.begin(), magnitude_.end()) - magnitude_.begin());
    double offset = 0.0;
    if (peak > 0 && peak + 1 < magnitude_.size()) {
        // Parabola through the log magnitudes of the peak and its neighbours.
        const double a = std::log(magnitude_[peak - 1] + 1e-30);
        // The tiny addend keeps the logarithm finite for an empty bin. With logs of 1, 3 and 2 the
        // denominator is -3 and the offset 0.17 of a bin, towards the stronger neighbour.
        const double b = std::log(magnitude_[peak] + 1e-30);
        const double c = std::log(magnitude_[peak + 1] + 1e-30);
        const double denominator = a - 2.0 * b + c;
        if (denominator != 0.0) offset = 0.5 * (a - c) / denominator;
    }
    return (static_cast<double>(peak) + offset) * bin_hz_;
}

// Returns -300 as a floor when there is no spectrum or nothing in the searched range, which avoids
// the logarithm of zero. With bins 0.5 Hz apart, 440 Hz searches bins 874 to 886. A frequency far
// above the last bin makes lo exceed hi, so the loop does not run.
double Spectrum::relative_db(double hz) const {
    if (magnitude_.empty() || bin_hz_ <= 0.0) return -300.0;
    const double peak = *std::max_element(magnitude_.begin(), magnitude_.end());
    const auto lo = static_cast<std::size_t>(std::max(0.0, (hz - 3.0) / bin_hz_));
    const auto hi = std::min(magnitude_.size() - 1, static_cast<std::size_t>((hz + 3.0) / bin_hz_));
    double level = 0.0;
    for (std::size_t k = lo; k <= hi; ++k) level = std::max(level, magnitude_[k]);
    if (peak <= 0.0 || level <= 0.0) return -300.0;
    return 20.0 * std::log10(level / peak);
}

namespace {

// Stretches of `samples` from `begin` on where a sine of `tone_hz` fitted by least squares to
// each short window (free amplitude and phase) does not explain the window, or explains it only
// with far less than the file's usual amplitude. Overlapping bad windows make one stretch.
std::vector<Gap> broken_stretches(std::span<const float> samples, std::size_t begin, double rate,
                                  double tone_hz) {
    constexpr double kMaxResidual = 0.05;  // of the file's amplitude, RMS over the window
    constexpr double kMinAmplitude = 0.5;  // of the file's amplitude
    std::vector<Gap> stretches;
    if (tone_hz <= 0.0 || tone_hz >= rate / 2.0) return stretches;
    // At least two periods, so that the fit is well conditioned for low tones.
    const auto window = static_cast<std::size_t>(
        std::ceil(std::max(kFitWindowSeconds * rate, 2.0 * rate / tone_hz)));
    const auto hop = std::max<std::size_t>(1, static_cast<std::size_t>(0.001 * rate));
    if (samples.size() < begin + window) return stretches;

    const double omega = 2.0 * std::numbers::pi * tone_hz / rate;
    std::vector<double> sine(window);
    std::vector<double> cosine(window);
    double ss = 0.0, cc = 0.0, sc = 0.0;
    for (std::size_t k = 0; k < window; ++k) {
        sine[k] = std::sin(omega * static_cast<double>(k));
        cosine[k] = std::cos(omega * static_cast<double>(k));
        ss += sine[k] * sine[k];
        cc += cosine[k] * cosine[k];
        sc += sine[k] * cosine[k];
    }
    // Both tables count from the window's own start, so these sums and the determinant serve every
    // window; the phase of the tone there goes into the two fitted coefficients.
    const double determinant = ss * cc - sc * sc;

    struct Fit {
        std::size_t start;
        double amplitude;
        double residual;  // RMS
    };
    std::vector<Fit> fits;
    auto fit_at = [&](std::size_t start) {
        double xs = 0.0, xc = 0.0, xx = 0.0;
        for (std::size_t k = 0; k < window; ++k) {
            const double x = samples[start + k];
            xs += x * sine[k];
            xc += x * cosine[k];
            xx += x * x;
        }
        const double a = (xs * cc - xc * sc) / determinant;
        const double b = (xc * ss - xs * sc) / determinant;
        // The energy left over after the fit. Rounding can push it slightly below zero for a
        // perfect sine, and the square root needs it clamped.
        const double unexplained = std::max(0.0, xx - (a * xs + b * xc));
        fits.push_back(
            {start, std::hypot(a, b), std::sqrt(unexplained / static_cast<double>(window))});
    };
    std::size_t start = begin;
    for (; start + window <= samples.size(); start += hop) fit_at(start);
    // The length check above ensures that the loop ran at least once, so start - hop is the last
    // window fitted. With 100 samples from 0, a window of 64 and a hop of 16, that window starts
    // at 32 and ends at 96; one more at 36 reaches the end.
    if (start - hop + window < samples.size()) fit_at(samples.size() - window);  // the very end

    // The file's amplitude: the median window's, which holes cannot drag down.
    std::vector<double> amplitudes(fits.size());
    std::transform(fits.begin(), fits.end(), amplitudes.begin(),
                   [](const Fit& f) { return f.amplitude; });
    const auto middle = amplitudes.begin() + static_cast<std::ptrdiff_t>(amplitudes.size() / 2);
    std::nth_element(amplitudes.begin(), middle, amplitudes.end());
    const double reference = *middle;
    if (reference <= 0.0) return stretches;

    for (const Fit& f : fits) {
        // Both tests are needed: a window wholly inside a hole of zeros fits perfectly with
        // amplitude 0, while one across its edge leaves a residual.
        const bool bad =
            f.residual > kMaxResidual * reference || f.amplitude < kMinAmplitude * reference;
        if (!bad) continue;
        // Windows come in rising order, so comparing with the last stretch is enough. Bad
        // 64-sample windows at 160 and 176 become one stretch at 160 of length 80.
        if (!stretches.empty() && f.start <= stretches.back().start + stretches.back().length) {
            stretches.back().length = f.start + window - stretches.back().start;
        } else {
            stretches.push_back({Gap::Kind::Broken, f.start, window});
        }
    }
    return stretches;
}

}  // namespace

std::vector<Gap> find_gaps(std::span<const float> samples, double rate, double tone_hz,
                           std::size_t max_gaps) {
    std::vector<Gap> gaps;
    // A sine's peak is the square root of 2 times its RMS. A file of pure silence has no tone to
    // compare with and reports no gaps.
    const double amplitude = std::sqrt(2.0) * rms(samples);
    if (amplitude <= 0.0) return gaps;
    const auto onset = static_cast<std::size_t>(
        std::find_if(samples.begin(), samples.end(),
                     [&](float x) { return std::fabs(x) > 0.25 * amplitude; }) -
        samples.begin());
    // The converter needs a moment after the tone's onset before its output is a clean sine.
    const std::size_t begin = onset + static_cast<std::size_t>(0.1 * rate);
    const auto min_silence = static_cast<std::size_t>(0.001 * rate);
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * tone_hz / rate);
    const double jump = 0.05 * amplitude;

    std::size_t zeros = 0;
    std::size_t last_jump = 0;
    bool jumped = false;
    // The recurrence below reads two samples back, so the scan cannot start before index 2.
    for (std::size_t i = std::max<std::size_t>(begin, 2); i < samples.size(); ++i) {
        if (samples[i] == 0.0f) {
            ++zeros;
        } else {
            // A run is reported when the first non-zero sample ends it, with its start counted
            // back from there. At 16 kHz it takes 16 zeros to count.
            if (zeros >= min_silence) gaps.push_back({Gap::Kind::Silence, i - zeros, zeros});
            zeros = 0;
        }
        // A sine satisfies x[n] = c x[n-1] - x[n-2]; a step or a splice does not.
        const double residual = samples[i] - c * samples[i - 1] + samples[i - 2];
        if (std::fabs(residual) > jump) {
            // One splice disturbs a few neighbouring samples: report it once.
            if (!jumped || i - last_jump > static_cast<std::size_t>(0.01 * rate)) {
                gaps.push_back({Gap::Kind::Discontinuity, i, 1});
            }
            jumped = true;
            // Updated on every disturbed sample, reported or not, so a long disturbance stays one
            // finding until more than 10 ms pass without a jump.
            last_jump = i;
        }
    }
    // A run that lasts to the end of the file has no later sample to close it in the loop.
    if (zeros >= min_silence) gaps.push_back({Gap::Kind::Silence, samples.size() - zeros, zeros});

    const auto broken = broken_stretches(samples, begin, rate, tone_hz);
    gaps.insert(gaps.end(), broken.begin(), broken.end());
    // Sorting must come before the cut, so that the earliest findings are kept. One hole can
    // appear under several kinds, and each counts towards max_gaps.
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const Gap& a, const Gap& b) { return a.start < b.start; });
    if (gaps.size() > max_gaps) gaps.resize(max_gaps);
    return gaps;
}

}  // namespace capture::tools
