// The drift correction's cost: one minute of one track at 16 kHz through the ratio stage, in the
// drain's 20 ms blocks, at ratio 1 (c = 0) and with the ratio steered to 400 ppm (what the test
// servers' sinks need). Reports cpu_per_minute: CPU time the thread spends per minute of audio,
// and x_realtime.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "capture/dsp/ratio_stage.hpp"

namespace {

constexpr std::uint32_t kRate = 16000;
constexpr int kSeconds = 60;
constexpr std::size_t kBlock = kRate / 50;

// state.range(0): the target ratio's offset from 1, in ppm.
void BM_RatioStageOneMinute(benchmark::State& state) {
    std::vector<float> block(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) {
        block[i] =
            static_cast<float>(0.5 * std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i) / kRate));
    }
    std::vector<float> out;
    out.reserve(2 * kBlock);
    for (auto _ : state) {
        state.PauseTiming();
        capture::RatioStage stage(kRate, kBlock);
        stage.set_target(static_cast<double>(state.range(0)) * 1e-6);
        state.ResumeTiming();
        for (int pass = 0; pass < kSeconds * 50; ++pass) {
            out.clear();
            stage.process(block, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    const double minutes = static_cast<double>(state.iterations()) * kSeconds / 60.0;
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    // Inverted rate: CPU seconds per minute of audio.
    state.counters["cpu_per_minute"] =
        benchmark::Counter(minutes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_RatioStageOneMinute)->Arg(0)->Arg(400)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
