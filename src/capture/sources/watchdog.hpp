#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "capture/rt/channel_end.hpp"

namespace capture::watchdog {

// A microphone stream error, with the device layer's display text.
struct MicStreamError {
    std::string text;
    friend bool operator==(const MicStreamError&, const MicStreamError&) = default;
};

// The element of the watchdog channel; passed by value. One kind for now.
using WatchdogEvent = std::variant<MicStreamError>;

inline constexpr std::size_t kWatchdogCapacity = 8;

struct ChannelState;

enum class SendResult { Sent, Full, Closed };

void end_attached(ChannelState& state, EndSide side) noexcept;
void end_detached(ChannelState& state, EndSide side) noexcept;

// Sending end of the bounded watchdog channel. Move-only; clone() makes another sender; a
// moved-from sender finds the channel closed. Any thread. try_send never blocks on the receiver;
// it takes the channel's short internal lock and may allocate for the event's text, so it belongs
// on error paths, not in a steady-state callback.
class WatchdogSender {
  public:
    WatchdogSender() = default;

    // Queues the event, or discards it at once when the queue is full or the receiver is gone.
    [[nodiscard]] SendResult try_send(WatchdogEvent event);
    [[nodiscard]] WatchdogSender clone() const;
    explicit operator bool() const noexcept { return static_cast<bool>(end_); }

  private:
    friend std::pair<WatchdogSender, class WatchdogReceiver> make_watchdog_channel(std::size_t);
    explicit WatchdogSender(std::shared_ptr<ChannelState> state) : end_(std::move(state)) {}
    ChannelEnd<ChannelState, EndSide::Sender> end_;
};

// Receiving end. Move-only; one thread. Releasing it closes the channel and discards queued
// events; a moved-from receiver receives nothing and has no senders.
class WatchdogReceiver {
  public:
    WatchdogReceiver() = default;

    // The oldest queued event, if any. Never blocks.
    [[nodiscard]] std::optional<WatchdogEvent> try_recv();
    // True once every sender is gone (queued events can still be received).
    [[nodiscard]] bool senders_gone() const;
    [[nodiscard]] std::size_t queued() const;

  private:
    friend std::pair<WatchdogSender, WatchdogReceiver> make_watchdog_channel(std::size_t);
    explicit WatchdogReceiver(std::shared_ptr<ChannelState> state) : end_(std::move(state)) {}
    ChannelEnd<ChannelState, EndSide::Receiver> end_;
};

std::pair<WatchdogSender, WatchdogReceiver> make_watchdog_channel(
    std::size_t capacity = kWatchdogCapacity);

}  // namespace capture::watchdog
