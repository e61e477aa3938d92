#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace capture {

enum class StopPoll { Fired, Pending, SenderGone };

struct StopSignalState;

// One-shot stop signal without payload. Both ends are move-only; each is used by one thread.
// fire() and poll() are wait-free and real-time safe.
class StopSender {
  public:
    StopSender() = default;
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    ~StopSender();

    // Fires the signal and uses the sender up; false when the receiver is already gone.
    bool fire() noexcept;

  private:
    friend std::pair<StopSender, class StopReceiver> make_stop_signal();
    explicit StopSender(std::shared_ptr<StopSignalState> state) : state_(std::move(state)) {}
    void release() noexcept;
    std::shared_ptr<StopSignalState> state_;
};

class StopReceiver {
  public:
    StopReceiver() = default;
    StopReceiver(StopReceiver&&) noexcept = default;
    StopReceiver& operator=(StopReceiver&& other) noexcept;
    StopReceiver(const StopReceiver&) = delete;
    StopReceiver& operator=(const StopReceiver&) = delete;
    ~StopReceiver();

    // Fired, not yet fired, or the sender was released without firing. Never blocks.
    [[nodiscard]] StopPoll poll() const noexcept;
    explicit operator bool() const noexcept { return state_ != nullptr; }

  private:
    friend std::pair<StopSender, StopReceiver> make_stop_signal();
    explicit StopReceiver(std::shared_ptr<StopSignalState> state) : state_(std::move(state)) {}
    void release() noexcept;
    std::shared_ptr<StopSignalState> state_;
};

std::pair<StopSender, StopReceiver> make_stop_signal();

}  // namespace capture
