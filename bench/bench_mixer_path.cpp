// The whole mixer path on one core: 60 s of system audio (48 kHz stereo) and microphone audio
// drained from their rings pass by pass, converted to 16 kHz and written to two WAV files.
// Reports x_realtime: seconds of both streams processed per second of CPU time of the one thread
// that runs the path (the mixer is single-threaded), so other load on the machine does not skew it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/engine/mixer_loop.hpp"

namespace {

using namespace capture;
using namespace capture::mixer;

constexpr int kSeconds = 60;
constexpr int kPassesPerSecond = 50;  // one 20 ms delivery of each source per pass

std::vector<float> tone(std::size_t n, double hz, double rate) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return v;
}

void BM_MixerPath60s(benchmark::State& state) {
    const auto mic_rate = static_cast<std::uint32_t>(state.range(0));
    const std::size_t sys_delivery = 2 * 48000 / kPassesPerSecond;
    const std::size_t mic_delivery = mic_rate / kPassesPerSecond;
    const auto sys = tone(sys_delivery, 997.0, 48000.0);
    const auto mic = tone(mic_delivery, 441.3, mic_rate);
    const auto dir = std::filesystem::temp_directory_path() / "capture-bench-mixer";
    std::filesystem::create_directories(dir);
    // Stream time, not wall time: levels are published every 250 ms of audio, as in a recording.
    std::chrono::steady_clock::time_point stream_time{};
    const MixerClock stream_clock{[&] { return stream_time; }, [](std::chrono::milliseconds) {}};

    for (auto _ : state) {
        state.PauseTiming();  // start-up (converter plans, buffers, files) is not the path
        // One second of room: deliveries are drained at once, and a ring of the real 60 s would
        // charge the producer's first touch of each page to this measurement.
        auto [sys_in, sys_out] = make_sample_ring(2 * 48000);
        auto [mic_in, mic_out] = make_sample_ring(mic_rate);
        auto [levels, level_rx] = make_level_cell();
        auto [stop, stop_rx] = make_stop_signal();
        std::optional<MixerLoop> loop;
        if (auto started =
                MixerLoop::start(std::move(sys_out), std::move(mic_out), mic_rate,
                                 std::move(levels), (dir / "mic.wav").string(),
                                 (dir / "sys.wav").string(), std::move(stop_rx), stream_clock)) {
            loop.emplace(std::move(*started));
        }
        if (!loop) {
            state.SkipWithError("mixer start-up failed");
            break;
        }
        state.ResumeTiming();

        for (int pass = 0; pass < kSeconds * kPassesPerSecond; ++pass) {
            (void)sys_in.push(sys);
            (void)mic_in.push(mic);
            loop->run_pass();
            stream_time += std::chrono::milliseconds(1000 / kPassesPerSecond);
        }
        (void)stop.fire();
        loop->run_pass();
        {
            // The summary line of every iteration would bury the benchmark's own report.
            const int saved_stderr = ::dup(2);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            loop->finish();
            ::dup2(saved_stderr, 2);
            ::close(null);
            ::close(saved_stderr);
        }

        state.PauseTiming();
        if (loop->sys_total() != 16000u * kSeconds) state.SkipWithError("sys samples missing");
        loop.reset();
        state.ResumeTiming();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_MixerPath60s)
    ->ArgName("mic_rate")
    ->Arg(48000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
