// The echo cancellation scenario's figures from its files: the system track (what was played),
// the raw and the cancelled microphone, and the near-end voice as it was played (raw 32-bit
// float mono at 16 kHz).
//
//     echo_figures SYS.wav RAW.wav MIC.wav NEAR.f32 SWITCH_SECONDS
//
// Prints one line per figure, "name value", and the stretches they were measured over. The far
// end's first stretch of speech is found in the system track, the near end's start, and its
// place block by block, by cross-correlating its voice with the raw microphone: there it is whole
// (in the cancelled track the suppressor has shaped it, and a peak one pitch period off could
// win), and both microphone tracks hold it at the same place.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "capture/dsp/real_fft.hpp"
#include "wav_analysis.hpp"

namespace {

constexpr double kRate = 16000.0;
constexpr std::size_t kFrame = 320;  // 20 ms

std::size_t at(double seconds) {
    return static_cast<std::size_t>(std::max(0.0, seconds) * kRate);
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// 10 log10 of the raw track's energy over the cancelled one's, over the frames of [from, to) in
// which the raw track is not faint (where there is echo to take out).
double reduction(const std::vector<float>& raw, const std::vector<float>& mic, double from,
                 double to) {
    double in = 0.0, out = 0.0;
    for (std::size_t f = at(from); f + kFrame <= at(to) && f + kFrame <= mic.size(); f += kFrame) {
        const double e = energy(raw, f, f + kFrame);
        if (e / kFrame < 1e-6) continue;
        in += e;
        out += energy(mic, f, f + kFrame);
    }
    return 10.0 * std::log10(in / std::max(out, 1e-30));
}

// Where `voice` starts in `track`: the lag of the peak of their cross-correlation.
std::size_t start_of(const std::vector<float>& voice, const std::vector<float>& track) {
    std::size_t size = 1;
    while (size < 2 * std::max(voice.size(), track.size())) size *= 2;
    auto fft = capture::mixer::RealFft::create(size);
    if (!fft) return 0;
    std::vector<std::complex<float>> t(size / 2 + 1);
    std::fill(fft->time().begin(), fft->time().end(), 0.0f);
    std::copy(track.begin(), track.end(), fft->time().begin());
    fft->forward();
    std::copy(fft->spectrum().begin(), fft->spectrum().end(), t.begin());
    std::fill(fft->time().begin(), fft->time().end(), 0.0f);
    std::copy(voice.begin(), voice.end(), fft->time().begin());
    fft->forward();
    auto v = fft->spectrum();
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = t[k] * std::conj(v[k]);
    fft->inverse();
    std::size_t best = 0;
    for (std::size_t lag = 0; lag < track.size(); ++lag) {
        if (fft->time()[lag] > fft->time()[best]) best = lag;
    }
    return best;
}

std::vector<float> read_raw(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples;
    float x = 0.0f;
    while (in.read(reinterpret_cast<char*>(&x), sizeof x)) samples.push_back(x);
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SYS.wav RAW.wav MIC.wav NEAR.f32 SWITCH_SECONDS\n",
                     argv[0]);
        return 2;
    }
    std::vector<std::vector<float>> tracks;
    for (int i = 1; i <= 3; ++i) {
        auto wav = capture::tools::read_wav(argv[i]);
        if (!wav) {
            std::fprintf(stderr, "%s: %s\n", argv[i], wav.error().c_str());
            return 1;
        }
        tracks.push_back(std::move(wav->samples));
    }
    const std::vector<float>& sys = tracks[0];
    const std::vector<float>& raw = tracks[1];
    const std::vector<float>& mic = tracks[2];
    const std::vector<float> near = read_raw(argv[4]);
    const double switched = std::atof(argv[5]);
    if (raw.size() != mic.size() || near.empty()) {
        std::fprintf(stderr, "raw and cancelled microphone differ in length (%zu, %zu)\n",
                     raw.size(), mic.size());
        return 1;
    }

    // The far end's first speech: from its first loud frame to its last before the switch.
    double far_from = -1.0, far_to = 0.0;
    for (std::size_t f = 0; f + kFrame <= std::min(sys.size(), at(switched)); f += kFrame) {
        if (energy(sys, f, f + kFrame) / kFrame > 1e-4) {
            if (far_from < 0.0) far_from = static_cast<double>(f) / kRate;
            far_to = static_cast<double>(f + kFrame) / kRate;
        }
    }
    const std::size_t near_at = start_of(near, raw);
    const double near_from = static_cast<double>(near_at) / kRate;
    const double near_to = near_from + static_cast<double>(near.size()) / kRate;
    std::printf("stretches far %.2f-%.2f near %.2f-%.2f switch %.2f\n", far_from, far_to, near_from,
                near_to, switched);

    std::printf("single_talk_db %.1f\n", reduction(raw, mic, far_from + 2.0, near_from));
    std::printf("single_talk_first_2s_db %.1f\n", reduction(raw, mic, far_from, far_from + 2.0));

    // Double talk: the near-end voice's share of each track, by projection onto it in blocks of
    // 100 ms, each at its own best lag near the start found: the microphone's clock is not the
    // player's, so the voice drifts by a few samples per second against its file.
    const std::size_t from = at(near_from), to = std::min(at(far_to), at(near_to));
    const std::size_t block = 1600, search = 80;
    double in_raw = 0.0, in_mic = 0.0, power = 0.0;
    std::vector<std::size_t> lags;
    for (std::size_t b = from; b + block <= to; b += block) {
        std::size_t best_lag = near_at;
        double best = -1.0;
        for (std::size_t lag = near_at - std::min(near_at, search); lag <= near_at + search;
             ++lag) {
            double c = 0.0;
            for (std::size_t i = b; i < b + block && i - near_at + lag < mic.size(); ++i) {
                c += raw[i - near_at + lag] * near[i - near_at];
            }
            if (std::fabs(c) > best) {
                best = std::fabs(c);
                best_lag = lag;
            }
        }
        lags.push_back(best_lag);
        for (std::size_t i = b; i < b + block; ++i) {
            const double n = near[i - near_at];
            in_raw += raw[i - near_at + best_lag] * n;
            in_mic += mic[i - near_at + best_lag] * n;
            power += n * n;
        }
    }
    const double g_raw = in_raw / power, g_mic = in_mic / power;
    double residual = 0.0;
    std::size_t k = 0;
    for (std::size_t b = from; b + block <= to; b += block, ++k) {
        for (std::size_t i = b; i < b + block; ++i) {
            const double r = mic[i - near_at + lags[k]] - g_mic * near[i - near_at];
            residual += r * r;
        }
    }
    std::printf("double_talk_near_db %+.2f\n", 20.0 * std::log10(std::fabs(g_mic / g_raw)));
    std::printf("double_talk_srr_db %.1f\n",
                10.0 * std::log10(g_mic * g_mic * power / std::max(residual, 1e-30)));
    std::printf("near_alone_db %+.2f\n",
                10.0 * std::log10(energy(mic, at(far_to + 0.3), at(near_to)) /
                                  energy(raw, at(far_to + 0.3), at(near_to))));
    std::printf("after_switch_1_3s_db %.1f\n", reduction(raw, mic, switched + 1.0, switched + 3.0));
    std::printf("after_switch_3_6s_db %.1f\n", reduction(raw, mic, switched + 3.0, switched + 6.0));
    return 0;
}
