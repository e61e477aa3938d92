#include "capture/stop_signal.hpp"

namespace capture {

struct StopSignalState {
    std::atomic<StopPoll> state{StopPoll::Pending};
    std::atomic<bool> receiver_alive{true};
};

std::pair<StopSender, StopReceiver> make_stop_signal() {
    auto state = std::make_shared<StopSignalState>();
    return {StopSender(state), StopReceiver(state)};
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopSender::~StopSender() {
    release();
}

void StopSender::release() noexcept {
    if (!state_) return;
    auto expected = StopPoll::Pending;
    state_->state.compare_exchange_strong(expected, StopPoll::SenderGone,
                                          std::memory_order_acq_rel);
    state_.reset();
}

bool StopSender::fire() noexcept {
    if (!state_) return false;
    const bool delivered = state_->receiver_alive.load(std::memory_order_acquire);
    state_->state.store(StopPoll::Fired, std::memory_order_release);
    state_.reset();
    return delivered;
}

StopReceiver& StopReceiver::operator=(StopReceiver&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopReceiver::~StopReceiver() {
    release();
}

void StopReceiver::release() noexcept {
    if (!state_) return;
    state_->receiver_alive.store(false, std::memory_order_release);
    state_.reset();
}

StopPoll StopReceiver::poll() const noexcept {
    if (!state_) return StopPoll::SenderGone;
    return state_->state.load(std::memory_order_acquire);
}

}  // namespace capture
