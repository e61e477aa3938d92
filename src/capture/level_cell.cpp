#include "capture/level_cell.hpp"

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

LevelSender::LevelSender(std::shared_ptr<LevelCellState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

LevelSender& LevelSender::operator=(LevelSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

LevelSender::~LevelSender() {
    release();
}

void LevelSender::release() noexcept {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
}

bool LevelSender::publish(Levels levels) {
    if (!state_) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->receivers == 0) return false;
        state_->value = levels;
        ++state_->version;
    }
    state_->changed.notify_all();
    return true;
}

LevelReceiver LevelSender::subscribe() const {
    return LevelReceiver(state_);
}

LevelSender LevelSender::clone() const {
    return state_ ? LevelSender(state_) : LevelSender();
}

LevelReceiver::LevelReceiver(std::shared_ptr<LevelCellState> state) : state_(std::move(state)) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
}

LevelReceiver& LevelReceiver::operator=(LevelReceiver&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

LevelReceiver::~LevelReceiver() {
    release();
}

void LevelReceiver::release() noexcept {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        --state_->receivers;
    }
    state_.reset();
}

Levels LevelReceiver::latest() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

std::uint64_t LevelReceiver::version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
}

bool LevelReceiver::closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
}

bool LevelReceiver::wait_changed(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout,
                             [&] { return state_->version != seen || state_->senders == 0; });
    return state_->version != seen;
}

}  // namespace capture
