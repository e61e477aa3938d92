#include "capture/rt/stop_signal.hpp"

namespace capture {

struct StopSignalState {
    std::atomic<StopPoll> state{StopPoll::Pending};
    std::atomic<bool> receiver_alive{true};
};

std::pair<StopSender, StopReceiver> make_stop_signal() {
    auto state = std::make_shared<StopSignalState>();
    return {StopSender(state), StopReceiver(state)};
}

void end_detached(StopSignalState& state, EndSide side) noexcept {
    if (side == EndSide::Receiver) {
        state.receiver_alive.store(false, std::memory_order_release);
        return;
    }
    // A sender that fired leaves the signal fired.
    auto expected = StopPoll::Pending;
    state.state.compare_exchange_strong(expected, StopPoll::SenderGone, std::memory_order_acq_rel);
}

bool StopSender::fire() noexcept {
    StopSignalState* state = end_.get();
    if (state == nullptr) return false;
    const bool delivered = state->receiver_alive.load(std::memory_order_acquire);
    state->state.store(StopPoll::Fired, std::memory_order_release);
    end_.release();
    return delivered;
}

StopPoll StopReceiver::poll() const noexcept {
    const StopSignalState* state = end_.get();
    if (state == nullptr) return StopPoll::SenderGone;
    return state->state.load(std::memory_order_acquire);
}

}  // namespace capture
