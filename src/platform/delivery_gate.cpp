#include "platform/delivery_gate.hpp"

#include <thread>

namespace capture::platform {

bool DeliveryGate::pass(std::uint64_t generation) noexcept {
    std::uint64_t newest = newest_.load(std::memory_order_acquire);
    // A maximum, so two streams delivering on two threads at once never let the older one
    // close the gate to the newer.
    while (newest < generation) {
        if (newest_.compare_exchange_weak(newest, generation, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            return true;
        }
    }
    return newest == generation;
}

bool DeliveryGate::heard(std::uint64_t generation) const noexcept {
    return newest_.load(std::memory_order_acquire) >= generation;
}

bool DeliveryGate::await(std::uint64_t generation, std::chrono::milliseconds at_most) const {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + at_most;
    // Polled: the delivery thread must not wake anyone (no lock, no system call there), and a
    // few milliseconds late costs nothing while the old stream still records.
    while (!heard(generation)) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace capture::platform
