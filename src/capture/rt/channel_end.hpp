#pragma once

#include <memory>
#include <utility>

namespace capture {

// The ownership of one end of a channel (a sender or a receiver): a share of the channel's state
// that is given up exactly once, on destruction, on move-assignment over it, or by release().
// Move-only. A default-constructed or moved-from end holds no state, and the channels treat it
// as an end of a closed channel: nothing is sent, nothing is received, nothing blocks.
//
// The channel hears of an end joining and leaving through two functions declared beside `State`
// (found by argument-dependent lookup): end_attached(State&, EndSide) and
// end_detached(State&, EndSide), both noexcept, called on the thread that owns the end.
enum class EndSide { Sender, Receiver };

template <class State, EndSide Side>
class ChannelEnd {
  public:
    ChannelEnd() = default;
    explicit ChannelEnd(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {
        if (state_) end_attached(*state_, Side);
    }
    ChannelEnd(ChannelEnd&& other) noexcept = default;
    ChannelEnd& operator=(ChannelEnd&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ChannelEnd(const ChannelEnd&) = delete;
    ChannelEnd& operator=(const ChannelEnd&) = delete;
    ~ChannelEnd() { release(); }

    void release() noexcept {
        if (auto state = std::exchange(state_, nullptr)) end_detached(*state, Side);
    }

    // The channel's state, or null for an end that holds none.
    State* get() const noexcept { return state_.get(); }
    const std::shared_ptr<State>& share() const noexcept { return state_; }
    explicit operator bool() const noexcept { return state_ != nullptr; }

  private:
    std::shared_ptr<State> state_;
};

}  // namespace capture
