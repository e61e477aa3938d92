// The output side of a two-track recording on one core: 60 s of both tracks at 16 kHz, in
// passes of uneven size (the tracks' drains rarely produce the same amount at once), written
// either as one two-channel file (interleaved) or as two one-channel files. Reports x_realtime:
// seconds of recording written per second of CPU time of the thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/wav/stereo_output.hpp"
#include "capture/wav/track_output.hpp"

namespace {

using namespace capture::mixer;

constexpr std::uint32_t kRate = 16000;
constexpr int kSeconds = 60;

std::vector<float> tone(std::size_t n, double hz) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
    }
    return v;
}

// state.range(0): 1 = two one-channel files, 2 = one two-channel file;
// state.range(1): 0 = f32, 1 = s16.
void BM_OutputBothTracks60s(benchmark::State& state) {
    const bool stereo = state.range(0) == 2;
    const auto encoding = state.range(1) == 0 ? OutputEncoding::Float32 : OutputEncoding::Pcm16;
    const auto mic = tone(kRate, 441.3);
    const auto sys = tone(kRate, 997.0);
    const auto dir = std::filesystem::temp_directory_path() / "capture-bench-stereo";
    std::filesystem::create_directories(dir);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TrackOutput> left;
        std::unique_ptr<TrackOutput> right;
        if (stereo) {
            auto outputs =
                open_stereo_outputs((dir / "both.wav").string(), encoding, kRate, 10 * kRate);
            if (outputs) {
                left = std::move(outputs->left);
                right = std::move(outputs->right);
            }
        } else {
            TrackTarget mic_target;
            mic_target.path = (dir / "mic.wav").string();
            mic_target.encoding = encoding;
            TrackTarget sys_target = mic_target;
            sys_target.path = (dir / "sys.wav").string();
            auto m = open_track_output(mic_target, kRate);
            auto s = open_track_output(sys_target, kRate);
            if (m && s) {
                left = std::move(*m);
                right = std::move(*s);
            }
        }
        if (!left || !right) {
            state.SkipWithError("cannot open the outputs");
            break;
        }
        state.ResumeTiming();
        // The microphone in 20 ms passes, system audio in 40 ms and 0 ms passes by turns.
        const std::span<const float> mic_pass = std::span<const float>(mic).first(kRate / 50);
        const std::span<const float> sys_pass = std::span<const float>(sys).first(kRate / 25);
        for (int pass = 0; pass < kSeconds * 50; ++pass) {
            (void)left->write(mic_pass);
            if (pass % 2 == 0) (void)right->write(sys_pass);
        }
        (void)left->finalize();
        (void)right->finalize();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_OutputBothTracks60s)
    ->ArgNames({"channels", "s16"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
