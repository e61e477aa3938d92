#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace capture {

// When a delivery reached the ring: the ring's write position after it, the producer's running
// count of values a full ring refused, and the instant the producer was handed the delivery (its
// last value is taken as captured then).
struct DeliveryMark {
    std::uint64_t end = 0;
    std::uint64_t dropped = 0;
    std::chrono::steady_clock::time_point at{};
    bool on_server_clock = false;  // `at` is from the sound server's clock, not the arrival
    // Not 0 on the first delivery of a stream that follows another in the same ring (a reopened
    // or replaced device): the new stream's rate. Its frames have a clock and a line of their own.
    std::uint32_t stream_rate = 0;
};

// Where the producers take a delivery's arrival from; tests hand in their own.
using DeliveryClock = std::chrono::steady_clock::time_point (*)();
inline std::chrono::steady_clock::time_point steady_delivery_clock() {
    return std::chrono::steady_clock::now();
}

// Storage and positions shared by the two ends of one ring. Positions only grow; the slot of a
// position is position % capacity. Each end lives on its own cache line so that the producer's
// stores do not invalidate the consumer's line and the other way round.
class SampleRingState {
  public:
    explicit SampleRingState(std::size_t capacity);

    const std::size_t capacity;
    const std::unique_ptr<float[]> storage;
    alignas(64) std::atomic<std::uint64_t> write_pos{0};
    alignas(64) std::atomic<std::uint64_t> read_pos{0};

    // A second, small ring of delivery marks beside the samples. A mark that finds it full is
    // left out: marks are cumulative, so the next one covers it.
    static constexpr std::size_t kMarkCapacity = 1024;
    std::array<DeliveryMark, kMarkCapacity> marks{};
    alignas(64) std::atomic<std::uint64_t> mark_write{0};
    alignas(64) std::atomic<std::uint64_t> mark_read{0};
};

// Free room in the ring as two contiguous pieces (the second is used when the room wraps past the
// end of the storage). Filled by the producer, then published with commit().
struct RingWriteSlots {
    std::span<float> first;
    std::span<float> second;
    std::size_t size() const { return first.size() + second.size(); }
};

// Producer end of a lock-free single-producer/single-consumer ring of f32 samples. Move-only;
// used by exactly one thread at a time (the audio callback). Every method is wait-free and
// real-time safe: no allocation, no lock, no system call.
class SampleProducer {
  public:
    SampleProducer() = default;
    SampleProducer(SampleProducer&&) noexcept = default;
    SampleProducer& operator=(SampleProducer&&) noexcept = default;
    SampleProducer(const SampleProducer&) = delete;
    SampleProducer& operator=(const SampleProducer&) = delete;

    // Stores as many leading samples as there is room for; returns how many. Never overwrites
    // unread samples and never waits.
    [[nodiscard]] std::size_t push(std::span<const float> samples) noexcept;
    // Free room right now (may only grow until the next push).
    [[nodiscard]] std::size_t free_space() const noexcept;
    // Up to max_samples of free room to write into directly; publish with commit(n).
    [[nodiscard]] RingWriteSlots write_slots(std::size_t max_samples) noexcept;
    // Publishes the first n samples written into the last write_slots() (release ordering).
    void commit(std::size_t n) noexcept;
    // Values pushed so far (the write position).
    [[nodiscard]] std::uint64_t position() const noexcept;
    // Marks the end of one delivery, after its push: `dropped_total` is the running count of
    // values the ring refused, `at` when the delivery arrived (or, `on_server_clock`, when its
    // last frame was captured by the sound server's account). `stream_rate`: see DeliveryMark.
    // False when the mark ring was full and the mark left out.
    bool mark(std::uint64_t dropped_total, std::chrono::steady_clock::time_point at,
              bool on_server_clock = false, std::uint32_t stream_rate = 0) noexcept;
    std::size_t capacity() const noexcept;
    explicit operator bool() const noexcept { return state_ != nullptr; }

  private:
    friend std::pair<SampleProducer, class SampleConsumer> make_sample_ring(std::size_t);
    explicit SampleProducer(std::shared_ptr<SampleRingState> state) : state_(std::move(state)) {}
    std::shared_ptr<SampleRingState> state_;
};

// Consumer end. Move-only; used by exactly one thread at a time (the mixer thread). Wait-free and
// real-time safe.
class SampleConsumer {
  public:
    SampleConsumer() = default;
    SampleConsumer(SampleConsumer&&) noexcept = default;
    SampleConsumer& operator=(SampleConsumer&&) noexcept = default;
    SampleConsumer(const SampleConsumer&) = delete;
    SampleConsumer& operator=(const SampleConsumer&) = delete;

    // Samples waiting to be read.
    [[nodiscard]] std::size_t available() const noexcept;
    // Pops exactly out.size() samples (at most two copies) and returns true, or leaves the ring
    // untouched and returns false when fewer wait.
    [[nodiscard]] bool pop_block(std::span<float> out) noexcept;
    // Values popped so far (the read position).
    [[nodiscard]] std::uint64_t position() const noexcept;
    // The oldest delivery mark not read yet; false when none waits.
    [[nodiscard]] bool pop_mark(DeliveryMark& out) noexcept;
    std::size_t capacity() const noexcept;
    explicit operator bool() const noexcept { return state_ != nullptr; }

  private:
    friend std::pair<SampleProducer, SampleConsumer> make_sample_ring(std::size_t);
    explicit SampleConsumer(std::shared_ptr<SampleRingState> state) : state_(std::move(state)) {}
    std::shared_ptr<SampleRingState> state_;
};

// Creates a ring of `capacity` samples and hands out its two ends, once. The storage is the only
// allocation; the ring lives as long as either end is held.
std::pair<SampleProducer, SampleConsumer> make_sample_ring(std::size_t capacity);

}  // namespace capture
