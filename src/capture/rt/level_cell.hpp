#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "capture/rt/channel_end.hpp"

namespace capture {

// RMS levels of the two streams since the previous publication.
struct Levels {
    float system = 0.0f;
    float mic = 0.0f;
    friend bool operator==(const Levels&, const Levels&) = default;
};

struct LevelCellState;

class LevelReceiver;

void end_attached(LevelCellState& state, EndSide side) noexcept;
void end_detached(LevelCellState& state, EndSide side) noexcept;

// Writing end of a latest-value cell of Levels. Move-only; a moved-from sender publishes nothing.
// One writer thread (the mixer); not real-time safe (takes the cell's short internal lock and
// notifies waiters).
class LevelSender {
  public:
    LevelSender() = default;

    // Stores the pair and wakes waiting subscribers; with no subscriber it stores nothing and
    // returns false.
    [[nodiscard]] bool publish(Levels levels);
    [[nodiscard]] LevelReceiver subscribe() const;
    [[nodiscard]] LevelSender clone() const;

  private:
    friend std::pair<LevelSender, LevelReceiver> make_level_cell(Levels);
    explicit LevelSender(std::shared_ptr<LevelCellState> state) : end_(std::move(state)) {}
    ChannelEnd<LevelCellState, EndSide::Sender> end_;
};

// A subscriber: sees only the latest pair. Move-only; any one thread. A moved-from receiver sees
// a closed cell that never held a pair.
class LevelReceiver {
  public:
    LevelReceiver() = default;

    [[nodiscard]] Levels latest() const;
    // Number of pairs stored so far (0 for the initial value).
    [[nodiscard]] std::uint64_t version() const;
    // True once every sender is gone.
    [[nodiscard]] bool closed() const;
    // Waits until the version passes `seen` or the cell closes; false on timeout or close.
    [[nodiscard]] bool wait_changed(std::uint64_t seen, std::chrono::milliseconds timeout) const;

  private:
    friend class LevelSender;
    friend std::pair<LevelSender, LevelReceiver> make_level_cell(Levels);
    explicit LevelReceiver(std::shared_ptr<LevelCellState> state) : end_(std::move(state)) {}
    ChannelEnd<LevelCellState, EndSide::Receiver> end_;
};

std::pair<LevelSender, LevelReceiver> make_level_cell(Levels initial = {});

}  // namespace capture
