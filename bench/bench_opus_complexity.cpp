// What libopus's complexity setting buys on speech at the recorder's Opus settings (16 kHz mono,
// 32 kbit/s, voice, 20 ms packets): for each complexity the CPU to code an hour, the hour's
// size, and the segmental SNR of the decoded speech against the input (20 ms segments that hold
// speech, each clamped to [-10, 35] dB), a rough measure of how close SILK's waveform stays.
// The first argument is a raw 16 kHz mono float speech file (bench/formats.sh makes one).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "speech_file.hpp"

#if __has_include(<opus.h>)
#include <opus.h>
#define CAPTURE_BENCH_OPUS 1
#endif

int main(int argc, char** argv) {
    // scripts/bench runs every program with Google Benchmark's flags: this one needs speech.
    if (argc < 2 || std::string(argv[1]).starts_with("--")) {
        std::printf("bench_opus_complexity: needs a 16 kHz mono f32 speech file; skipped\n");
        return 0;
    }
#ifndef CAPTURE_BENCH_OPUS
    std::printf("bench_opus_complexity: built without libopus; skipped\n");
    return 0;
#else
    const std::vector<float> speech = read_raw_floats(argv[1]);
    if (speech.empty()) {
        std::fprintf(stderr, "bench_opus_complexity: no samples in %s\n", argv[1]);
        return 1;
    }
    constexpr int kRate = 16000;
    constexpr int kFrame = kRate / 50;
    // Ten minutes of the speech repeated: enough for a CPU figure steady to a few percent.
    constexpr std::size_t kLength = std::size_t{600} * kRate;
    std::vector<float> in_frame(kFrame);
    std::vector<float> out_frame(kFrame);
    std::vector<unsigned char> packet(1500);
    std::vector<float> decoded;
    decoded.reserve(kLength);
    for (const int complexity : {0, 1, 2, 3, 5, 8, 10}) {
        int error = 0;
        OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &error);
        OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
        opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
        opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
        opus_int32 lookahead = 0;
        opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
        double coding = 0;
        double bytes = 0;
        decoded.clear();
        for (std::size_t at = 0; at + kFrame <= kLength; at += kFrame) {
            for (int i = 0; i < kFrame; ++i) in_frame[i] = speech[(at + i) % speech.size()];
            const std::clock_t start = std::clock();
            const int n = opus_encode_float(encoder, in_frame.data(), kFrame, packet.data(),
                                            static_cast<opus_int32>(packet.size()));
            coding += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            if (n < 0) return 1;
            bytes += n;
            const int m = opus_decode_float(decoder, packet.data(), n, out_frame.data(), kFrame, 0);
            if (m < 0) return 1;
            decoded.insert(decoded.end(), out_frame.begin(), out_frame.begin() + m);
        }
        double snr_sum = 0;
        int segments = 0;
        for (std::size_t at = 0; at + kFrame + lookahead <= decoded.size(); at += kFrame) {
            double signal = 0;
            double noise = 0;
            for (int i = 0; i < kFrame; ++i) {
                const double x = speech[(at + i) % speech.size()];
                const double e = x - decoded[at + i + lookahead];
                signal += x * x;
                noise += e * e;
            }
            if (signal / kFrame < 1e-5) continue;  // a pause
            snr_sum += std::clamp(10 * std::log10(signal / (noise + 1e-20)), -10.0, 35.0);
            ++segments;
        }
        const double hours = static_cast<double>(kLength) / kRate / 3600;
        std::printf(
            "complexity %2d: %5.2f s CPU an hour, %5.1f MB an hour, segmental SNR %.1f dB\n",
            complexity, coding / hours, bytes / hours / 1e6, snr_sum / segments);
        opus_encoder_destroy(encoder);
        opus_decoder_destroy(decoder);
    }
    return 0;
#endif
}
