#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "capture/rt/channel_end.hpp"

namespace capture {

enum class StopPoll { Fired, Pending, SenderGone };

struct StopSignalState;

inline void end_attached(StopSignalState&, EndSide) noexcept {}
void end_detached(StopSignalState& state, EndSide side) noexcept;

// One-shot stop signal without payload. Both ends are move-only; each is used by one thread.
// fire() and poll() are wait-free and real-time safe. A moved-from sender fires nothing; a
// moved-from receiver polls SenderGone.
class StopSender {
  public:
    StopSender() = default;

    // Fires the signal and uses the sender up; false when the receiver is already gone.
    [[nodiscard]] bool fire() noexcept;

  private:
    friend std::pair<StopSender, class StopReceiver> make_stop_signal();
    explicit StopSender(std::shared_ptr<StopSignalState> state) : end_(std::move(state)) {}
    ChannelEnd<StopSignalState, EndSide::Sender> end_;
};

class StopReceiver {
  public:
    StopReceiver() = default;

    // Fired, not yet fired, or the sender was released without firing. Never blocks.
    [[nodiscard]] StopPoll poll() const noexcept;
    explicit operator bool() const noexcept { return static_cast<bool>(end_); }

  private:
    friend std::pair<StopSender, StopReceiver> make_stop_signal();
    explicit StopReceiver(std::shared_ptr<StopSignalState> state) : end_(std::move(state)) {}
    ChannelEnd<StopSignalState, EndSide::Receiver> end_;
};

std::pair<StopSender, StopReceiver> make_stop_signal();

}  // namespace capture
