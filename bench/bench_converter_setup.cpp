// What a converter costs to make and to run, per rate: creating one (its FFT plans and filter, as
// a recorder's start or a rate check pays it) and the CPU time per output sample of converting
// 20 ms chunks to 16 kHz. FFTW keeps what it learnt while planning for the rest of the process,
// so every creation starts from forgotten wisdom: each one is timed as a first one. Also: the
// slowest set-up of any output rate `capture --rate` accepts, from system audio's 48 kHz and from
// microphones of common rates, and what the rate check itself costs.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/dsp/fft_resampler.hpp"
#include "capture/dsp/rate_steps.hpp"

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

// Every accepted output rate from `input_rate`, each creation timed on its own as a first one:
// the slowest (max_ms, and its rate) and the mean.
void create_every_accepted(benchmark::State& state, std::uint32_t input_rate) {
    const std::size_t chunk = input_rate / 50;
    double slowest = 0.0, total = 0.0;
    std::uint32_t slowest_rate = 0, count = 0;
    for (auto _ : state) {
        for (std::uint32_t rate = capture::mixer::kLowestOutputRate;
             rate <= capture::mixer::kHighestOutputRate; ++rate) {
            if (!capture::mixer::output_rate_supported(rate)) continue;
            fftwf_forget_wisdom();
            const auto start = std::chrono::steady_clock::now();
            auto converter = make(input_rate, rate, chunk);
            benchmark::DoNotOptimize(converter);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            total += took.count();
            ++count;
            if (took.count() > slowest) {
                slowest = took.count();
                slowest_rate = rate;
            }
        }
    }
    state.counters["max_ms"] = slowest;
    state.counters["max_at_hz"] = slowest_rate;
    state.counters["mean_ms"] = count > 0 ? total / count : 0.0;
    state.counters["rates"] = count / static_cast<double>(state.iterations());
}

// The rate check `capture --rate` makes: every rate from 0 to 96 kHz once per iteration.
void check_rates(benchmark::State& state) {
    for (auto _ : state) {
        std::uint32_t accepted = 0;
        for (std::uint32_t rate = 0; rate <= 96000; ++rate) {
            benchmark::DoNotOptimize(rate);
            accepted += capture::mixer::output_rate_supported(rate) ? 1 : 0;
        }
        benchmark::DoNotOptimize(accepted);
    }
    // Seconds per check, shown with an SI prefix ("n": nanoseconds).
    state.counters["per_check"] = benchmark::Counter(
        96001.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
    benchmark::RegisterBenchmark("create/48000->47025", [](benchmark::State& state) {
        create(state, 48000, 47025);
    })->Unit(benchmark::kMillisecond);
    // System audio's 48 kHz and microphones of both rate families to every rate --rate accepts.
    for (std::uint32_t rate : {48000u, 44100u, 16000u, 22050u, 96000u}) {
        const std::string name = "create/" + std::to_string(rate) + "->every_accepted_rate";
        benchmark::RegisterBenchmark(
            name.c_str(), [rate](benchmark::State& state) { create_every_accepted(state, rate); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("check/every_rate_to_96000", check_rates)
        ->Unit(benchmark::kMicrosecond);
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
