#include "capture/watchdog.hpp"

#include <deque>
#include <mutex>

namespace capture::watchdog {

struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    const std::size_t capacity;
    mutable std::mutex mutex;
    std::deque<WatchdogEvent> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

std::pair<WatchdogSender, WatchdogReceiver> make_watchdog_channel(std::size_t capacity) {
    auto state = std::make_shared<ChannelState>(capacity);
    return {WatchdogSender(state), WatchdogReceiver(state)};
}

WatchdogSender::WatchdogSender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

WatchdogSender& WatchdogSender::operator=(WatchdogSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

WatchdogSender::~WatchdogSender() {
    release();
}

void WatchdogSender::release() noexcept {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }
    state_.reset();
}

WatchdogSender WatchdogSender::clone() const {
    return state_ ? WatchdogSender(state_) : WatchdogSender();
}

SendResult WatchdogSender::try_send(WatchdogEvent event) {
    if (!state_) return SendResult::Closed;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return SendResult::Closed;
    if (state_->queue.size() >= state_->capacity) return SendResult::Full;
    state_->queue.push_back(std::move(event));
    return SendResult::Sent;
}

WatchdogReceiver& WatchdogReceiver::operator=(WatchdogReceiver&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

WatchdogReceiver::~WatchdogReceiver() {
    release();
}

void WatchdogReceiver::release() noexcept {
    if (!state_) return;
    std::deque<WatchdogEvent> discarded;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        discarded.swap(state_->queue);
    }
    state_.reset();
}

std::optional<WatchdogEvent> WatchdogReceiver::try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    WatchdogEvent event = std::move(state_->queue.front());
    state_->queue.pop_front();
    return event;
}

bool WatchdogReceiver::senders_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
}

std::size_t WatchdogReceiver::queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

}  // namespace capture::watchdog
