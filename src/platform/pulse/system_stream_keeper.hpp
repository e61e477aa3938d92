#pragma once

// Keeps the system-audio stream recording what the machine plays, on a thread of its own
// (opening a stream waits on the main loop, so it cannot happen in the main loop's callbacks):
// - after a change of the server's default sink, it moves to the new sink's monitor (unless a
//   sink was chosen), so a user who moves the output to a headset is still heard;
// - with `reconnect`, after the stream failed, its server went away (a new connection once the
//   server is back), or it stopped delivering while open, it opens the stream again.
// Attempts that fail are repeated with the reopen backoff.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/delivery_gate.hpp"
#include "platform/keeper_signals.hpp"
#include "platform/keeper_steps.hpp"
#include "platform/pulse/connection.hpp"
#include "platform/pulse/record_stream.hpp"
#include "platform/system_audio.hpp"

namespace capture::platform::pulse {

// The monitor stream of `monitor` in the contract's format, delivering to `target`; its failure
// is printed on standard error.
RecordStreamSetup monitor_stream_setup(std::string monitor, AudioSink* target, bool corked);

class SystemStreamKeeper {
  public:
    struct Setup {
        std::shared_ptr<Connection> connection;  // the first stream's
        std::string chosen_sink;                 // empty: the default sink, followed
        std::string sink;                        // the sink recorded first
        std::string monitor;                     // and its monitor
        AudioSink* target = nullptr;             // outlives the keeper
        bool follow_default = true;
        bool reconnect = false;
        FollowOptions::Changed on_change;  // null: print each change
        std::function<void(StreamChange)> on_reopening;
        std::function<void()> on_lost;  // a failed stream, without `reconnect`
    };

    // Opens the first stream (running) and starts keeping it. Error: PA_ERR_* of the open.
    // Not on the main loop's thread.
    static std::expected<std::unique_ptr<SystemStreamKeeper>, int> start(Setup setup);

    // Stops the thread (after an attempt in progress), then releases the stream. Not on the main
    // loop's thread.
    ~SystemStreamKeeper();
    SystemStreamKeeper(const SystemStreamKeeper&) = delete;
    SystemStreamKeeper& operator=(const SystemStreamKeeper&) = delete;

  private:
    using Clock = KeeperSteps::Clock;

    explicit SystemStreamKeeper(Setup setup);
    std::expected<std::unique_ptr<RecordStream>, int> open(std::shared_ptr<Connection> connection,
                                                           const std::string& monitor, bool corked);
    void listen(std::shared_ptr<Connection> connection);
    void run();
    void step(bool failed, bool changed);
    void attempt(Clock::time_point now);
    void report(StreamChange why);

    Setup setup_;
    // How long an old stream records beside the new one at most, waiting for its first delivery.
    static constexpr std::chrono::milliseconds kOverlapAtMost{300};

    std::shared_ptr<KeeperSignals> signals_ = std::make_shared<KeeperSignals>();
    // An older stream's deliveries are left out once a newer one has delivered.
    std::shared_ptr<DeliveryGate> gate_ = std::make_shared<DeliveryGate>();
    // Keeper's thread only, after start().
    KeeperSteps steps_;
    std::shared_ptr<Connection> connection_;
    std::optional<std::uint64_t> listener_;
    std::unique_ptr<RecordStream> stream_;
    std::uint64_t generation_ = 0;
    std::thread thread_;
};

}  // namespace capture::platform::pulse
