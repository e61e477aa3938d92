#pragma once

// Which of a keeper's streams may deliver while an old one records beside its replacement (make
// before break at an output switch): the old stream's deliveries go on until the new stream's
// first one, from then on only the new stream's (or a newer one's). Streams are numbered in the
// order they were opened.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace capture::platform {

class DeliveryGate {
  public:
    // Delivery thread: whether this delivery of stream `generation` goes on; it closes the gate
    // to every older stream. Lock-free, allocates nothing.
    [[nodiscard]] bool pass(std::uint64_t generation) noexcept;

    // Whether stream `generation` (or a newer one) has delivered.
    [[nodiscard]] bool heard(std::uint64_t generation) const noexcept;

    // Keeper's thread: until heard(generation), at most `at_most`. Returns heard(generation).
    bool await(std::uint64_t generation, std::chrono::milliseconds at_most) const;

  private:
    // The newest stream that has delivered (0: none yet).
    std::atomic<std::uint64_t> newest_{0};
};

}  // namespace capture::platform
