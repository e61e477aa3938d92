#include "capture/rt/sample_ring.hpp"

#include <algorithm>
#include <cstring>

namespace capture {

SampleRingState::SampleRingState(std::size_t cap)
    // Left uninitialised: untouched pages of a 60 s ring cost no resident memory.
    : capacity(cap), storage(std::make_unique_for_overwrite<float[]>(cap)) {}

std::pair<SampleProducer, SampleConsumer> make_sample_ring(std::size_t capacity) {
    auto state = std::make_shared<SampleRingState>(capacity);
    return {SampleProducer(state), SampleConsumer(state)};
}

std::size_t SampleProducer::capacity() const noexcept {
    return state_->capacity;
}
std::size_t SampleConsumer::capacity() const noexcept {
    return state_->capacity;
}

std::size_t SampleProducer::free_space() const noexcept {
    const auto write = state_->write_pos.load(std::memory_order_relaxed);
    const auto read = state_->read_pos.load(std::memory_order_acquire);
    return state_->capacity - static_cast<std::size_t>(write - read);
}

RingWriteSlots SampleProducer::write_slots(std::size_t max_samples) noexcept {
    const std::size_t n = std::min(max_samples, free_space());
    if (n == 0) return {};
    const std::size_t cap = state_->capacity;
    const std::size_t start =
        static_cast<std::size_t>(state_->write_pos.load(std::memory_order_relaxed) % cap);
    const std::size_t first = std::min(n, cap - start);
    float* base = state_->storage.get();
    return {{base + start, first}, {base, n - first}};
}

void SampleProducer::commit(std::size_t n) noexcept {
    const auto write = state_->write_pos.load(std::memory_order_relaxed);
    state_->write_pos.store(write + n, std::memory_order_release);
}

std::size_t SampleProducer::push(std::span<const float> samples) noexcept {
    const RingWriteSlots slots = write_slots(samples.size());
    const std::size_t n = slots.size();
    if (n == 0) return 0;
    std::memcpy(slots.first.data(), samples.data(), slots.first.size_bytes());
    if (!slots.second.empty()) {
        std::memcpy(slots.second.data(), samples.data() + slots.first.size(),
                    slots.second.size_bytes());
    }
    commit(n);
    return n;
}

std::size_t SampleConsumer::available() const noexcept {
    const auto write = state_->write_pos.load(std::memory_order_acquire);
    const auto read = state_->read_pos.load(std::memory_order_relaxed);
    return static_cast<std::size_t>(write - read);
}

bool SampleConsumer::pop_block(std::span<float> out) noexcept {
    const std::size_t n = out.size();
    if (n == 0) return true;
    if (available() < n) return false;
    const std::size_t cap = state_->capacity;
    const auto read = state_->read_pos.load(std::memory_order_relaxed);
    const std::size_t start = static_cast<std::size_t>(read % cap);
    const std::size_t first = std::min(n, cap - start);
    const float* base = state_->storage.get();
    std::memcpy(out.data(), base + start, first * sizeof(float));
    if (first < n) std::memcpy(out.data() + first, base, (n - first) * sizeof(float));
    state_->read_pos.store(read + n, std::memory_order_release);
    return true;
}

}  // namespace capture

namespace capture {

std::uint64_t SampleProducer::position() const noexcept {
    return state_->write_pos.load(std::memory_order_relaxed);
}

bool SampleProducer::mark(std::uint64_t dropped_total, std::chrono::steady_clock::time_point at,
                          bool on_server_clock, std::uint32_t stream_rate) noexcept {
    const auto write = state_->mark_write.load(std::memory_order_relaxed);
    const auto read = state_->mark_read.load(std::memory_order_acquire);
    if (write - read >= SampleRingState::kMarkCapacity) return false;
    state_->marks[write % SampleRingState::kMarkCapacity] =
        DeliveryMark{position(), dropped_total, at, on_server_clock, stream_rate};
    state_->mark_write.store(write + 1, std::memory_order_release);
    return true;
}

std::uint64_t SampleConsumer::position() const noexcept {
    return state_->read_pos.load(std::memory_order_relaxed);
}

bool SampleConsumer::pop_mark(DeliveryMark& out) noexcept {
    const auto read = state_->mark_read.load(std::memory_order_relaxed);
    if (state_->mark_write.load(std::memory_order_acquire) == read) return false;
    out = state_->marks[read % SampleRingState::kMarkCapacity];
    state_->mark_read.store(read + 1, std::memory_order_release);
    return true;
}

}  // namespace capture
