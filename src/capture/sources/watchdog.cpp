#include "capture/sources/watchdog.hpp"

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

void end_attached(ChannelState& state, EndSide side) noexcept {
    if (side == EndSide::Receiver) return;  // there is only ever the one
    std::lock_guard lock(state.mutex);
    ++state.senders;
}

void end_detached(ChannelState& state, EndSide side) noexcept {
    std::deque<WatchdogEvent> discarded;  // freed outside the lock
    std::lock_guard lock(state.mutex);
    if (side == EndSide::Sender) {
        --state.senders;
        return;
    }
    state.receiver_alive = false;
    discarded.swap(state.queue);
}

WatchdogSender WatchdogSender::clone() const {
    return WatchdogSender(end_.share());
}

SendResult WatchdogSender::try_send(WatchdogEvent event) {
    ChannelState* state = end_.get();
    if (state == nullptr) return SendResult::Closed;
    std::lock_guard lock(state->mutex);
    if (!state->receiver_alive) return SendResult::Closed;
    if (state->queue.size() >= state->capacity) return SendResult::Full;
    state->queue.push_back(std::move(event));
    return SendResult::Sent;
}

std::optional<WatchdogEvent> WatchdogReceiver::try_recv() {
    ChannelState* state = end_.get();
    if (state == nullptr) return std::nullopt;
    std::lock_guard lock(state->mutex);
    if (state->queue.empty()) return std::nullopt;
    WatchdogEvent event = std::move(state->queue.front());
    state->queue.pop_front();
    return event;
}

bool WatchdogReceiver::senders_gone() const {
    const ChannelState* state = end_.get();
    if (state == nullptr) return true;
    std::lock_guard lock(state->mutex);
    return state->senders == 0;
}

std::size_t WatchdogReceiver::queued() const {
    const ChannelState* state = end_.get();
    if (state == nullptr) return 0;
    std::lock_guard lock(state->mutex);
    return state->queue.size();
}

}  // namespace capture::watchdog
