#pragma once

// A bounded wait for a platform completion handler. ScreenCaptureKit and AVFoundation report the
// end of an asynchronous request by calling a block on a thread of their own, and sometimes never
// do; the waiting thread gives up after a timeout. The handler and the waiting thread share the
// cell, because the handler may still run after the wait gave up and its caller moved on.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace capture::platform {

template <class T>
class Completion {
  public:
    static std::shared_ptr<Completion> make() { return std::make_shared<Completion>(); }

    // Any thread. The first value is kept; later calls are ignored.
    void complete(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_.emplace(std::move(value));
        }
        done_.notify_all();
    }

    // The waiting thread. The value once it came, or none when `timeout` passed first; a value
    // that comes later is dropped with the cell.
    std::optional<T> wait_for(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, timeout, [this] { return value_.has_value(); })) {
            return std::nullopt;
        }
        return std::exchange(value_, std::nullopt);
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<T> value_;
};

}  // namespace capture::platform
