#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace capture {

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
