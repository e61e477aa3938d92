#pragma once

// What wakes a system-audio keeper's thread, for every backend alike: a stream failed, the
// server's devices or defaults changed, the keeper is stopping, or the next look its steps ask
// for is due. The server's and the streams' callbacks only raise a signal here; the keeper's
// thread does the work in the backend's step.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/keeper_steps.hpp"

namespace capture::platform {

class KeeperSignals {
  public:
    using Clock = KeeperSteps::Clock;

    // Any thread.
    void stop();
    void changed();
    // The stream of `generation` failed.
    void failed(std::uint64_t generation);

    // Delivery thread: a store, no lock.
    void delivered(Clock::time_point now) noexcept;
    // The latest delivery of any stream of this keeper ({} before the first).
    [[nodiscard]] Clock::time_point last_delivery() const noexcept;

    // Keeper's thread, until stop(): waits for a signal or the look `steps` has due, then calls
    // step(generation of a failed stream or nullopt, whether the server changed), unlocked.
    template <class Step>
    void run(KeeperSteps& steps, Step&& step) {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto asked = Clock::now();
            const auto deadline = steps.next_look(asked);
            wake_.wait_until(lock, deadline, [this] { return stop_ || failed_ || changed_; });
            if (stop_) return;
            const auto failed = std::exchange(failed_, std::nullopt);
            const bool changed = std::exchange(changed_, false);
            lock.unlock();
            steps.looked(std::max(asked, deadline), Clock::now());
            step(failed, changed);
            lock.lock();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::uint64_t> failed_;
    bool changed_ = false;
    bool stop_ = false;
    // Steady-clock milliseconds; 0 before the first delivery.
    std::atomic<std::int64_t> last_delivery_ms_{0};
};

}  // namespace capture::platform
