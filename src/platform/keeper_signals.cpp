#include "platform/keeper_signals.hpp"

#include <chrono>

namespace capture::platform {

void KeeperSignals::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
}

void KeeperSignals::changed() {
    {
        std::lock_guard lock(mutex_);
        changed_ = true;
    }
    wake_.notify_one();
}

void KeeperSignals::failed(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        failed_ = generation;
    }
    wake_.notify_one();
}

void KeeperSignals::delivered(Clock::time_point now) noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    last_delivery_ms_.store(ms.count(), std::memory_order_relaxed);
}

KeeperSignals::Clock::time_point KeeperSignals::last_delivery() const noexcept {
    const std::int64_t ms = last_delivery_ms_.load(std::memory_order_relaxed);
    return ms == 0 ? Clock::time_point{} : Clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace capture::platform
