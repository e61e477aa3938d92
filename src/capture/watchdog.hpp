#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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

// Sending end of the bounded watchdog channel. Move-only; clone() makes another sender.
// Any thread. try_send never blocks on the receiver; it takes the channel's short internal lock and
// may allocate for the event's text, so it belongs on error paths, not in a steady-state callback.
class WatchdogSender {
  public:
    WatchdogSender() = default;
    WatchdogSender(WatchdogSender&&) noexcept = default;
    WatchdogSender& operator=(WatchdogSender&& other) noexcept;
    WatchdogSender(const WatchdogSender&) = delete;
    WatchdogSender& operator=(const WatchdogSender&) = delete;
    ~WatchdogSender();

    // Queues the event, or discards it at once when the queue is full or the receiver is gone.
    SendResult try_send(WatchdogEvent event);
    [[nodiscard]] WatchdogSender clone() const;
    explicit operator bool() const noexcept { return state_ != nullptr; }

  private:
    friend std::pair<WatchdogSender, class WatchdogReceiver> make_watchdog_channel(std::size_t);
    explicit WatchdogSender(std::shared_ptr<ChannelState> state);
    void release() noexcept;
    std::shared_ptr<ChannelState> state_;
};

// Receiving end. Move-only; one thread. Releasing it closes the channel and discards queued events.
class WatchdogReceiver {
  public:
    WatchdogReceiver() = default;
    WatchdogReceiver(WatchdogReceiver&&) noexcept = default;
    WatchdogReceiver& operator=(WatchdogReceiver&& other) noexcept;
    WatchdogReceiver(const WatchdogReceiver&) = delete;
    WatchdogReceiver& operator=(const WatchdogReceiver&) = delete;
    ~WatchdogReceiver();

    // The oldest queued event, if any. Never blocks.
    std::optional<WatchdogEvent> try_recv();
    // True once every sender is gone (queued events can still be received).
    [[nodiscard]] bool senders_gone() const;
    [[nodiscard]] std::size_t queued() const;

  private:
    friend std::pair<WatchdogSender, WatchdogReceiver> make_watchdog_channel(std::size_t);
    explicit WatchdogReceiver(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
    void release() noexcept;
    std::shared_ptr<ChannelState> state_;
};

std::pair<WatchdogSender, WatchdogReceiver> make_watchdog_channel(
    std::size_t capacity = kWatchdogCapacity);

}  // namespace capture::watchdog
