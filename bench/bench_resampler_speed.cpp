// Converter speed, x real-time on one core: ours against libsoxr and libsamplerate, mono f32,
// 20 ms chunks, to 16 kHz.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "converters.hpp"

namespace {

void convert_chunks(benchmark::State& state, bench::Kind kind, std::uint32_t input_rate) {
    // 20 ms per iteration; the 0.02 in the counter below must change along with it.
    const std::size_t chunk = input_rate / 50;
    // Built once, outside the timed loop, so set-up cost is not measured and the converter keeps
    // its history from chunk to chunk as in a continuous stream.
    auto converter = bench::make_converter(kind, input_rate, 16000, chunk);
    // One second of a two-tone signal, fed round and round.
    std::vector<float> input(input_rate);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = static_cast<double>(i) / input_rate;
        // Both tones are whole numbers of hertz, so one second holds complete cycles and the jump
        // back to the start leaves no step in the signal.
        input[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 997.0 * t) +
                                      0.2 * std::sin(2 * std::numbers::pi * 5311.0 * t));
    }
    std::vector<float> output(4 * chunk);
    std::size_t at = 0;
    for (auto _ : state) {
        const std::size_t written =
            converter->process(input.data() + at, chunk, output.data(), output.size());
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(output.data());
        at += chunk;
        // Both rates hold exactly 50 chunks per second, so this wraps after the last full chunk
        // without skipping samples.
        if (at + chunk > input.size()) at = 0;
    }
    // Seconds of audio per second of CPU time.
    state.counters["x_realtime"] = benchmark::Counter(
        0.02 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void register_all() {
    const bench::Kind kinds[] = {bench::Kind::Ours, bench::Kind::SoxrHq, bench::Kind::SoxrVhq,
                                 bench::Kind::SrcBest, bench::Kind::SrcMedium};
    for (std::uint32_t rate : {48000u, 44100u}) {
        for (auto kind : kinds) {
            const std::string name = std::string("convert/") + std::to_string(rate) + "->16000/" +
                                     bench::kind_name(kind);
            // Captured by value: the benchmark runs after these loops have ended.
            benchmark::RegisterBenchmark(name.c_str(), [kind, rate](benchmark::State& state) {
                convert_chunks(state, kind, rate);
            });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before RunSpecifiedBenchmarks(), which runs only what is registered by then.
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows, so what remains is a mistyped or unsupported
    // option.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
