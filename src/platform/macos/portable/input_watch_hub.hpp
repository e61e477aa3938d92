#pragma once

// What the input streams of one CoreAudio host share with its watches of the default input, so
// that HAL listeners on separate queues agree on what a change was:
// - while somebody watches the default (the microphone follower does), a stream opened as the
//   default input leaves the default's moving to that watcher, which opens the new device before
//   it releases the old one; only an unwatched stream reports the move itself, as a loss;
// - before a watcher is told of a change, every open stream looks at its device, so that a device
//   that went away (the usual reason the default moves) is reported lost first and the change is
//   taken for a loss, not for a switch between two working devices.
// Plain C++, unit-tested on every platform.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace capture::platform::coreaudio {

class InputWatchHub : public std::enable_shared_from_this<InputWatchHub> {
  public:
    // A stream's look at its device: reports a loss through the stream's error callback. Must not
    // release a stream or wait for one's release.
    using Check = std::function<void()>;

    // Holds one stream's check on the hub; releasing it removes the check, after a run of the
    // checks in progress has finished, so the check never runs after the release has returned.
    class Registration {
      public:
        Registration() = default;
        Registration(Registration&& other) noexcept : hub_(std::move(other.hub_)), id_(other.id_) {}
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { reset(); }
        void reset();

      private:
        friend class InputWatchHub;
        Registration(std::shared_ptr<InputWatchHub> hub, std::uint64_t id)
            : hub_(std::move(hub)), id_(id) {}
        std::shared_ptr<InputWatchHub> hub_;
        std::uint64_t id_ = 0;
    };

    // Counts one watcher of the default input while it is held.
    class Watching {
      public:
        Watching() = default;
        Watching(Watching&& other) noexcept : hub_(std::move(other.hub_)) {}
        Watching& operator=(Watching&& other) noexcept;
        Watching(const Watching&) = delete;
        Watching& operator=(const Watching&) = delete;
        ~Watching() { reset(); }
        void reset();

      private:
        friend class InputWatchHub;
        explicit Watching(std::shared_ptr<InputWatchHub> hub) : hub_(std::move(hub)) {}
        std::shared_ptr<InputWatchHub> hub_;
    };

    // Any thread. The hub must be owned by a shared_ptr.
    [[nodiscard]] Registration add_stream(Check check);
    [[nodiscard]] Watching add_watcher();

    // Whether a watcher of the default input is held now. Any thread, lock-free.
    bool default_watched() const noexcept { return watchers_.load(std::memory_order_acquire) > 0; }

    // A watcher's listener, before it tells its caller of a change: runs every stream's check,
    // one at a time.
    void check_streams();

  private:
    void remove(std::uint64_t id);

    std::mutex mutex_;  // held while the checks run
    std::vector<std::pair<std::uint64_t, Check>> checks_;
    std::uint64_t next_id_ = 1;
    std::atomic<int> watchers_{0};
};

}  // namespace capture::platform::coreaudio
