// What a converter costs to make and to run, per rate: creating one (its FFT plans and filter, as
// a recorder's start or a rate check pays it) and the CPU time per output sample of converting
// 20 ms chunks to 16 kHz. FFTW keeps what it learnt while planning for the rest of the process,
// so every creation starts from forgotten wisdom: each one is timed as a first one.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/dsp/fft_resampler.hpp"

namespace {

using capture::mixer::FftResampler;
using capture::mixer::FixedSide;

// Microphone rates to the default 16 kHz: the common ones and one sharing no factor with 16000.
constexpr std::uint32_t kInputRates[] = {44100, 48000, 16000, 8000, 22050, 96000, 44101};

FftResampler make(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk) {
    auto converter = FftResampler::create(input_rate, output_rate, chunk, 1, 1, FixedSide::Input);
    if (!converter) throw std::runtime_error(converter.error());
    return std::move(*converter);
}

void create(benchmark::State& state, std::uint32_t input_rate, std::uint32_t output_rate) {
    const std::size_t chunk = input_rate / 50;
    for (auto _ : state) {
        state.PauseTiming();
        fftwf_forget_wisdom();
        state.ResumeTiming();
        auto converter = make(input_rate, output_rate, chunk);
        benchmark::DoNotOptimize(converter);
    }
}

void convert(benchmark::State& state, std::uint32_t input_rate) {
    const std::size_t chunk = input_rate / 50;
    auto converter = make(input_rate, 16000, chunk);
    // One second of a two-tone signal, fed round and round.
    std::vector<float> input(input_rate);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = static_cast<double>(i) / input_rate;
        input[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 997.0 * t) +
                                      0.2 * std::sin(2 * std::numbers::pi * 5311.0 * t));
    }
    std::vector<float> output(converter.max_output_frames());
    float* const channel = output.data();
    const auto view = capture::mixer::make_output_view({&channel, 1}, output.size(), output.size());
    if (!view) throw std::runtime_error(view.error());
    std::size_t at = 0;
    double written = 0.0;
    for (auto _ : state) {
        const float* in = input.data() + at;
        const auto done = converter.process({{&in, 1}, chunk}, *view);
        if (!done) throw std::runtime_error(done.error());
        written += static_cast<double>(done->frames_written);
        benchmark::DoNotOptimize(output.data());
        at += chunk;
        if (at + chunk > input.size()) at = 0;
    }
    // CPU seconds per output sample, shown in ns.
    state.counters["ns_per_output_sample"] = benchmark::Counter(
        written * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void register_all() {
    for (std::uint32_t rate : kInputRates) {
        const std::string name = "create/" + std::to_string(rate) + "->16000";
        benchmark::RegisterBenchmark(name.c_str(), [rate](benchmark::State& state) {
            create(state, rate, 16000);
        })->Unit(benchmark::kMillisecond);
    }
    // What the rate check of `capture --rate 44101` builds: system audio's 48 kHz to that rate.
    benchmark::RegisterBenchmark("create/48000->44101", [](benchmark::State& state) {
        create(state, 48000, 44101);
    })->Unit(benchmark::kMillisecond);
    for (std::uint32_t rate : kInputRates) {
        const std::string name = "convert/" + std::to_string(rate) + "->16000";
        benchmark::RegisterBenchmark(name.c_str(),
                                     [rate](benchmark::State& state) { convert(state, rate); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
