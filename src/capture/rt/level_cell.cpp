#include "capture/rt/level_cell.hpp"

#include <condition_variable>
#include <mutex>

namespace capture {

struct LevelCellState {
    std::mutex mutex;
    std::condition_variable changed;
    Levels value;
    std::uint64_t version = 0;
    std::size_t senders = 0;
    std::size_t receivers = 0;
};

std::pair<LevelSender, LevelReceiver> make_level_cell(Levels initial) {
    auto state = std::make_shared<LevelCellState>();
    state->value = initial;
    return {LevelSender(state), LevelReceiver(state)};
}

namespace {

std::size_t& ends(LevelCellState& state, EndSide side) {
    return side == EndSide::Sender ? state.senders : state.receivers;
}

}  // namespace

void end_attached(LevelCellState& state, EndSide side) noexcept {
    std::lock_guard lock(state.mutex);
    ++ends(state, side);
}

void end_detached(LevelCellState& state, EndSide side) noexcept {
    {
        std::lock_guard lock(state.mutex);
        --ends(state, side);
    }
    // Waiting subscribers learn that the cell closed.
    if (side == EndSide::Sender) state.changed.notify_all();
}

bool LevelSender::publish(Levels levels) {
    LevelCellState* state = end_.get();
    if (state == nullptr) return false;
    {
        std::lock_guard lock(state->mutex);
        if (state->receivers == 0) return false;
        state->value = levels;
        ++state->version;
    }
    state->changed.notify_all();
    return true;
}

LevelReceiver LevelSender::subscribe() const {
    return LevelReceiver(end_.share());
}

LevelSender LevelSender::clone() const {
    return LevelSender(end_.share());
}

Levels LevelReceiver::latest() const {
    LevelCellState* state = end_.get();
    if (state == nullptr) return {};
    std::lock_guard lock(state->mutex);
    return state->value;
}

std::uint64_t LevelReceiver::version() const {
    LevelCellState* state = end_.get();
    if (state == nullptr) return 0;
    std::lock_guard lock(state->mutex);
    return state->version;
}

bool LevelReceiver::closed() const {
    LevelCellState* state = end_.get();
    if (state == nullptr) return true;
    std::lock_guard lock(state->mutex);
    return state->senders == 0;
}

bool LevelReceiver::wait_changed(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    LevelCellState* state = end_.get();
    if (state == nullptr) return false;
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, timeout,
                            [&] { return state->version != seen || state->senders == 0; });
    return state->version != seen;
}

}  // namespace capture
