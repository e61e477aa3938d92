// The echo canceller on a call made up from two voices: what the speaker plays comes back into
// the microphone late, about 10 dB down and filtered by a room, with the near-end voice on top.
// Single talk, then double talk, then near end alone, then the far end alone after the echo path
// changed (another output: another delay and room) with the canceller reset there. Prints the
// raw microphone's double-talk figures, then each library's and suppressor's figures and its cost
// in CPU per second of audio.
//
//     bench_echo_scenario far.f32 near.f32 [delay_ms [switched_delay_ms]]
//
// The two files are raw 32-bit float mono at 16 kHz (bench/echo_scenario.sh makes them with
// espeak-ng).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "capture/echo/echo_stage.hpp"
#include "speech_file.hpp"

namespace {

using capture::echo::EchoLibrary;
using capture::echo::EchoStage;

constexpr std::uint32_t kRate = 16000;

std::size_t at(double seconds) {
    return static_cast<std::size_t>(seconds * kRate);
}

// A room: the direct path `delay_ms` late and 10 dB down, a few reflections, a decaying diffuse
// tail, all through a gentle low-pass (a small speaker and the room's absorption).
std::vector<float> room(double delay_ms, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const std::size_t delay = at(delay_ms / 1000.0);
    std::vector<float> h(delay + at(0.08), 0.0f);
    h[delay] = 1.0f;
    h[delay + at(0.004)] += 0.45f;
    h[delay + at(0.011)] -= 0.3f;
    for (std::size_t i = at(0.005); i < at(0.08); ++i) {
        const double t = static_cast<double>(i) / kRate;
        h[delay + i] += 0.08f * noise(random) * static_cast<float>(std::exp(-t / 0.02));
    }
    std::vector<float> smoothed(h.size(), 0.0f);
    float state = 0.0f;
    for (std::size_t i = 0; i < h.size(); ++i) {
        state += 0.45f * (h[i] - state);
        smoothed[i] = state;
    }
    // Scaled so that speech loses about 10 dB on the way.
    double energy = 0.0;
    for (float x : smoothed) energy += static_cast<double>(x) * x;
    const auto scale = static_cast<float>(std::pow(10.0, -10.0 / 20.0) / std::sqrt(energy));
    for (float& x : smoothed) x *= scale;
    return smoothed;
}

void convolve_into(const std::vector<float>& x, const std::vector<float>& h, std::size_t from,
                   std::size_t to, std::vector<float>& y) {
    for (std::size_t n = from; n < to && n < y.size(); ++n) {
        double acc = 0.0;
        for (std::size_t k = 0; k < h.size() && k <= n; ++k) {
            if (h[k] != 0.0f) acc += static_cast<double>(h[k]) * x[n - k];
        }
        y[n] += static_cast<float>(acc);
    }
}

void place(std::vector<float>& to, const std::vector<float>& voice, std::size_t start,
           std::size_t end, float gain) {
    for (std::size_t i = 0; start + i < end && i < voice.size(); ++i)
        to[start + i] = gain * voice[i];
}

struct Scene {
    std::vector<float> far;   // what the speaker plays: the system track
    std::vector<float> echo;  // what of it the microphone hears
    std::vector<float> near;  // the near-end voice as the microphone hears it
    std::vector<float> mic;
    std::size_t switch_at = 0;
};

Scene make_scene(const std::vector<float>& far_voice, const std::vector<float>& near_voice,
                 double delay_ms, double switched_delay_ms) {
    Scene s;
    const std::size_t length = at(34);
    s.far.assign(length, 0.0f);
    s.near.assign(length, 0.0f);
    s.echo.assign(length, 0.0f);
    s.switch_at = at(22);
    place(s.far, far_voice, 0, at(20), 0.7f);            // single, then double talk
    place(s.near, near_voice, at(10), at(22), 0.5f);     // double talk, then alone
    place(s.far, far_voice, s.switch_at, length, 0.7f);  // far alone, another path
    convolve_into(s.far, room(delay_ms, 1), 0, s.switch_at, s.echo);
    convolve_into(s.far, room(switched_delay_ms, 2), s.switch_at, length, s.echo);
    std::mt19937 random(3);
    std::normal_distribution<float> hiss(0.0f, 1e-4f);  // about -80 dBFS of room noise
    s.mic.resize(length);
    for (std::size_t i = 0; i < length; ++i) s.mic[i] = s.echo[i] + s.near[i] + hiss(random);
    return s;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// Echo reduction over the 20 ms frames of [from, to) where the echo is not faint.
double erle(const Scene& s, const std::vector<float>& out, double from, double to) {
    double in = 0.0, left = 0.0;
    const std::size_t frame = at(0.02);
    for (std::size_t f = at(from); f + frame <= at(to); f += frame) {
        const double e = energy(s.echo, f, f + frame);
        if (e / frame < 1e-6) continue;  // below -60 dBFS
        in += e;
        left += energy(out, f, f + frame);
    }
    return 10.0 * std::log10(in / std::max(left, 1e-30));
}

struct DoubleTalk {
    double level_db;  // the near-end voice's level in the output against its own
    double srr_db;    // that voice against everything else in the output
};

// Over the double-talk stretch: the near-end voice's share of the output (its projection on the
// output), and what is left once that share is taken out.
DoubleTalk double_talk(const Scene& s, const std::vector<float>& out) {
    const std::size_t from = at(11), to = at(20);
    // A canceller may hand its output back a few milliseconds late: the best lag counts.
    std::size_t lag = 0;
    double best = -1.0;
    for (std::size_t l = 0; l < at(0.03); ++l) {
        double c = 0.0;
        for (std::size_t i = from; i < to; ++i) c += static_cast<double>(out[i + l]) * s.near[i];
        if (std::fabs(c) > best) {
            best = std::fabs(c);
            lag = l;
        }
    }
    double cross = 0.0, near = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        cross += static_cast<double>(out[i + lag]) * s.near[i];
        near += static_cast<double>(s.near[i]) * s.near[i];
    }
    const double g = cross / near;
    double residual = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double r = out[i + lag] - g * s.near[i];
        residual += r * r;
    }
    return {20.0 * std::log10(std::fabs(g)), 10.0 * std::log10(g * g * near / residual)};
}

void run(const char* name, EchoStage::Tuning tuning, const Scene& s) {
    auto stage = EchoStage::create(kRate, tuning);
    if (!stage) {
        std::printf("%-28s %s\n", name, stage.error().c_str());
        return;
    }
    std::vector<float> out;
    out.reserve(s.mic.size());
    std::vector<float> pass;
    pass.reserve(kRate);
    const std::size_t step = at(0.1);  // the mixer's passes: a tenth of a second each
    const std::clock_t cpu_start = std::clock();
    for (std::size_t i = 0; i < s.mic.size(); i += step) {
        const std::size_t n = std::min(step, s.mic.size() - i);
        if (i <= s.switch_at && s.switch_at < i + n) stage->reset_at(s.switch_at);
        stage->push_reference(std::span<const float>(s.far).subspan(i, n));
        pass.assign(s.mic.begin() + static_cast<std::ptrdiff_t>(i),
                    s.mic.begin() + static_cast<std::ptrdiff_t>(i + n));
        stage->process(pass, i + n == s.mic.size());
        out.insert(out.end(), pass.begin(), pass.end());
    }
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const auto report = stage->report();
    const DoubleTalk dt = double_talk(s, out);
    std::printf(
        "%-28s single talk %5.1f dB (0.5-2 s %5.1f)  double talk: near %+5.2f dB, SRR %5.1f dB"
        "  after switch %5.1f dB (+1-3 s %5.1f, +3-12 s %5.1f)  delay %s ms  reported ERLE %s dB"
        "  CPU %.2f%% of a core\n",
        name, erle(s, out, 2, 10), erle(s, out, 0.5, 2), dt.level_db, dt.srr_db,
        erle(s, out, 22, 34), erle(s, out, 23, 25), erle(s, out, 25, 34),
        report.delay_ms ? std::to_string(static_cast<int>(std::lround(*report.delay_ms))).c_str()
                        : "-",
        report.erle_db ? std::to_string(*report.erle_db).substr(0, 5).c_str() : "-",
        100.0 * cpu / (static_cast<double>(s.mic.size()) / kRate));
}

// The canceller's cost at `rate` on a minute of noise bursts echoed 100 ms late, in the mixer's
// passes: percent of one core.
double cost_at(std::uint32_t rate) {
    auto stage = EchoStage::create(rate);
    if (!stage) return -1.0;
    std::vector<float> ref(std::size_t{rate} * 60), mic(ref.size(), 0.0f);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (std::size_t i = 0; i < ref.size(); ++i)
        ref[i] = (i / (rate / 3)) % 3 ? noise(random) : 0.0f;
    for (std::size_t i = rate / 10; i < mic.size(); ++i) mic[i] = 0.3f * ref[i - rate / 10];
    std::vector<float> pass;
    pass.reserve(rate);
    const std::clock_t start = std::clock();
    for (std::size_t i = 0; i < mic.size(); i += rate / 10) {
        stage->push_reference(std::span<const float>(ref).subspan(i, rate / 10));
        pass.assign(mic.begin() + static_cast<std::ptrdiff_t>(i),
                    mic.begin() + static_cast<std::ptrdiff_t>(i + rate / 10));
        stage->process(pass, false);
    }
    return 100.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / 60.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s far.f32 near.f32 [delay_ms [switched_delay_ms]]\n",
                     argv[0]);
        return 2;
    }
    const double delay = argc > 3 ? std::atof(argv[3]) : 90.0;
    const double switched = argc > 4 ? std::atof(argv[4]) : 140.0;
    const Scene scene =
        make_scene(read_raw_floats(argv[1]), read_raw_floats(argv[2]), delay, switched);
    std::printf("echo %.0f ms, after the switch %.0f ms\n", delay, switched);
    const DoubleTalk raw = double_talk(scene, scene.mic);
    std::printf("%-28s double talk: near %+5.2f dB, SRR %5.1f dB\n", "the raw microphone",
                raw.level_db, raw.srr_db);
    using Tuning = EchoStage::Tuning;
    using capture::echo::Suppressor;
    const struct {
        const char* name;
        Tuning tuning;
    } rows[] = {
        {"speexdsp, delay taken out", {EchoLibrary::speex, EchoStage::kTailMs, true}},
        {"speexdsp, 400 ms filter", {EchoLibrary::speex, 400, false}},
        {"webrtc (the recorder's)", {EchoLibrary::webrtc, 0, true}},
        {"webrtc, its own delay", {EchoLibrary::webrtc, 0, false}},
        {"webrtc, its own suppressor", {EchoLibrary::webrtc, 0, true, Suppressor::library}},
        {"webrtc, linear filter only", {EchoLibrary::webrtc, 0, true, Suppressor::none}},
    };
    for (const auto& row : rows) run(row.name, row.tuning, scene);
    for (std::uint32_t rate : {16000u, 48000u}) {
        std::printf("the recorder's canceller at %u Hz: %.2f%% of a core\n", rate, cost_at(rate));
    }
    return 0;
}
