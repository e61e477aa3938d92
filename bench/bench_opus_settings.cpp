// What libopus's settings cost and buy on speech at the recorder's Opus rate and bitrate (16 kHz
// mono, 32 kbit/s, voice): for each complexity, packet length (20, 40, 60 ms) and DTX off or on,
// the CPU to code an hour, the hour's size, the share of packets libopus coded SILK-only, and two
// figures of the decoded speech against the input over the 20 ms segments that hold speech: the
// segmental SNR (each segment clamped to [-10, 35] dB; how close SILK's waveform stays, weak for
// a perceptual codec) and the log-spectral distance (the RMS in dB of the power spectra's
// difference over 0-8 kHz; how close the spectrum stays, lower is better).
// The first argument is a raw 16 kHz mono float speech file (bench/formats.sh makes one).

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <string>
#include <vector>

#include "speech_file.hpp"

#if __has_include(<opus.h>)
#include <opus.h>
#define CAPTURE_BENCH_OPUS 1
#endif

#ifdef CAPTURE_BENCH_OPUS
namespace {

constexpr int kRate = 16000;
constexpr int kSegment = kRate / 50;  // 20 ms
constexpr int kTransform = 512;
constexpr int kBins = kTransform / 2 + 1;
// Ten minutes of the speech repeated: enough for a CPU figure steady to a few percent.
constexpr std::size_t kLength = std::size_t{600} * kRate;

struct Setting {
    int complexity;
    int packet_ms;
    bool dtx;
};

struct Result {
    double cpu_per_hour = 0;
    double mb_per_hour = 0;
    double silk_share = 0;
    double snr = 0;
    double lsd = 0;
};

// The power spectrum of one Hann-windowed segment, zero-padded to the transform, floored at
// -90 dB of a full-scale sine so that silent bins compare as equal rather than as infinities.
class Spectrum {
  public:
    Spectrum()
        : in_(fftwf_alloc_real(kTransform)),
          out_(fftwf_alloc_complex(kBins)),
          plan_(fftwf_plan_dft_r2c_1d(kTransform, in_, out_, FFTW_ESTIMATE)),
          window_(kSegment) {
        double sum = 0;
        for (int i = 0; i < kSegment; ++i) {
            window_[i] =
                static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kSegment));
            sum += window_[i];
        }
        scale_ = 4.0 / (sum * sum);
    }
    ~Spectrum() {
        fftwf_destroy_plan(plan_);
        fftwf_free(out_);
        fftwf_free(in_);
    }
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    void decibels(const float* samples, std::vector<double>& to) {
        std::fill(in_, in_ + kTransform, 0.0f);
        for (int i = 0; i < kSegment; ++i) in_[i] = samples[i] * window_[i];
        fftwf_execute(plan_);
        to.resize(kBins);
        for (int k = 0; k < kBins; ++k) {
            const double power =
                (double{out_[k][0]} * out_[k][0] + double{out_[k][1]} * out_[k][1]) * scale_;
            to[k] = 10 * std::log10(std::max(power, 1e-9));
        }
    }

  private:
    float* in_;
    fftwf_complex* out_;
    fftwf_plan plan_;
    std::vector<float> window_;
    double scale_ = 1;
};

bool run(const std::vector<float>& speech, const Setting& setting, Spectrum& spectrum,
         Result& result) {
    const int frame = kRate / 1000 * setting.packet_ms;
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &error);
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    if (!encoder || !decoder) return false;
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(setting.complexity));
    opus_encoder_ctl(encoder, OPUS_SET_DTX(setting.dtx ? 1 : 0));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
    std::vector<float> in_frame(frame);
    std::vector<float> out_frame(frame);
    std::vector<unsigned char> packet(4000);
    std::vector<float> decoded;
    decoded.reserve(kLength);
    double coding = 0;
    double bytes = 0;
    int packets = 0;
    int silk = 0;
    bool ok = true;
    for (std::size_t at = 0; ok && at + frame <= kLength; at += frame) {
        for (int i = 0; i < frame; ++i) in_frame[i] = speech[(at + i) % speech.size()];
        const std::clock_t start = std::clock();
        const int n = opus_encode_float(encoder, in_frame.data(), frame, packet.data(),
                                        static_cast<opus_int32>(packet.size()));
        coding += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (n < 1) {
            ok = false;
            break;
        }
        bytes += n;
        ++packets;
        if ((packet[0] >> 3) < 12) ++silk;  // configurations 0-11 of the TOC byte are SILK-only
        const int m = opus_decode_float(decoder, packet.data(), n, out_frame.data(), frame, 0);
        if (m < 0) ok = false;
        if (ok) decoded.insert(decoded.end(), out_frame.begin(), out_frame.begin() + m);
    }
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    if (!ok) return false;

    double snr_sum = 0;
    double lsd_sum = 0;
    int segments = 0;
    std::vector<float> original(kSegment);
    std::vector<double> a;
    std::vector<double> b;
    for (std::size_t at = 0; at + kSegment + lookahead <= decoded.size(); at += kSegment) {
        double signal = 0;
        double noise = 0;
        for (int i = 0; i < kSegment; ++i) {
            original[i] = speech[(at + i) % speech.size()];
            const double e = double{original[i]} - decoded[at + i + lookahead];
            signal += double{original[i]} * original[i];
            noise += e * e;
        }
        if (signal / kSegment < 1e-5) continue;  // a pause
        snr_sum += std::clamp(10 * std::log10(signal / (noise + 1e-20)), -10.0, 35.0);
        spectrum.decibels(original.data(), a);
        spectrum.decibels(decoded.data() + at + lookahead, b);
        double square = 0;
        for (int k = 0; k < kBins; ++k) square += (a[k] - b[k]) * (a[k] - b[k]);
        lsd_sum += std::sqrt(square / kBins);
        ++segments;
    }
    const double hours = static_cast<double>(kLength) / kRate / 3600;
    result.cpu_per_hour = coding / hours;
    result.mb_per_hour = bytes / hours / 1e6;
    result.silk_share = packets > 0 ? 100.0 * silk / packets : 0;
    result.snr = segments > 0 ? snr_sum / segments : 0;
    result.lsd = segments > 0 ? lsd_sum / segments : 0;
    return true;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    // scripts/bench runs every program with Google Benchmark's flags: this one needs speech.
    if (argc < 2 || std::string(argv[1]).starts_with("--")) {
        std::printf("bench_opus_settings: needs a 16 kHz mono f32 speech file; skipped\n");
        return 0;
    }
#ifndef CAPTURE_BENCH_OPUS
    std::printf("bench_opus_settings: built without libopus; skipped\n");
    return 0;
#else
    const std::vector<float> speech = read_raw_floats(argv[1]);
    if (speech.empty()) {
        std::fprintf(stderr, "bench_opus_settings: no samples in %s\n", argv[1]);
        return 1;
    }
    std::vector<Setting> settings;
    for (int complexity = 0; complexity <= 5; ++complexity) {
        for (const int packet_ms : {20, 40, 60}) {
            for (const bool dtx : {false, true}) settings.push_back({complexity, packet_ms, dtx});
        }
    }
    settings.push_back({8, 20, false});
    settings.push_back({10, 20, false});  // libopus's default
    Spectrum spectrum;
    std::printf(
        "complexity | packet | DTX | CPU an hour | MB an hour | SILK-only | segmental SNR | "
        "log-spectral distance\n");
    for (const Setting& setting : settings) {
        Result r;
        if (!run(speech, setting, spectrum, r)) {
            std::fprintf(stderr, "bench_opus_settings: libopus failed at complexity %d\n",
                         setting.complexity);
            return 1;
        }
        std::printf("%10d | %3d ms | %-3s | %9.2f s | %7.1f MB | %8.0f%% | %10.1f dB | %18.2f dB\n",
                    setting.complexity, setting.packet_ms, setting.dtx ? "on" : "off",
                    r.cpu_per_hour, r.mb_per_hour, r.silk_share, r.snr, r.lsd);
        std::fflush(stdout);
    }
    return 0;
#endif
}
