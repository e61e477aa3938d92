// Sample ring bulk throughput: a push of one block followed by a pop of it (the bytes move in and
// out once each), against a plain memcpy of the same bytes (hot in cache) and against the same two
// copies through a buffer as large as the ring.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "capture/rt/sample_ring.hpp"

namespace {

// The system ring's size: 60 s of 48 kHz stereo.
constexpr std::size_t kRingCapacity = 60 * 48000 * 2;

void ring_push_pop(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    auto [producer, consumer] = capture::make_sample_ring(kRingCapacity);
    std::vector<float> in(block, 0.25f), out(block);
    for (auto _ : state) {
        const auto pushed = producer.push(in);
        benchmark::DoNotOptimize(pushed);
        const bool popped = consumer.pop_block(out);
        benchmark::DoNotOptimize(popped);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block * sizeof(float)));
}

void plain_memcpy(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    std::vector<float> in(block, 0.25f), out(block);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), block * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block * sizeof(float)));
}

// The same two copies through a buffer of the ring's size, without the ring: the memory traffic
// of push + pop with none of the ring's bookkeeping.
void memcpy_through_ring_sized_buffer(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    std::vector<float> in(block, 0.25f), out(block), storage(kRingCapacity);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + block > storage.size()) at = 0;
        std::memcpy(storage.data() + at, in.data(), block * sizeof(float));
        benchmark::ClobberMemory();
        std::memcpy(out.data(), storage.data() + at, block * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        at += block;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block * sizeof(float)));
}

}  // namespace

// 480: a 10 ms stereo delivery; 1920: the mixer's 20 ms system block; 8192: a large burst.
BENCHMARK(ring_push_pop)->Arg(480)->Arg(1920)->Arg(8192);
BENCHMARK(plain_memcpy)->Arg(480)->Arg(1920)->Arg(8192);
BENCHMARK(memcpy_through_ring_sized_buffer)->Arg(480)->Arg(1920)->Arg(8192);
BENCHMARK_MAIN();
