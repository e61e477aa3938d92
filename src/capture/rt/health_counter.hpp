#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace capture {

// A shared u64 cell that callbacks write and anyone may read, only with atomic operations.
// Any thread; real-time safe (lock-free on every supported platform).
using HealthCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline HealthCounter make_health_counter() {
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    return std::make_shared<std::atomic<std::uint64_t>>(0);
}

}  // namespace capture
