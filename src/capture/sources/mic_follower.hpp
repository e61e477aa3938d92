#pragma once

// Keeps the microphone track recording across device changes: after a stream error (the device
// unplugged, the server gone) or a change of the system's default input, a new stream is opened
// on the current default (or on the chosen device once it is back), with the reopen backoff. For
// a new default the old stream, which still works, records on until the new one plays, and is
// released only then (make before break): the new stream's blocks are dropped until the old
// stream is gone, so the ring keeps one producer. The new stream writes into the same ring at its
// device's own rate, which its first delivery announces; the mixer places it on its own timing
// and converts it from that rate. Runs on a thread of its own: opening a stream waits on the
// device layer, which must never happen on the layer's own threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/rt/health_counter.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/sources/watchdog.hpp"
#include "capture/timeline/gap_cause_note.hpp"
#include "platform/audio_input.hpp"
#include "util/reopen_policy.hpp"

namespace capture::mic {

// What woke the follower. Any thread may raise; the follower's thread waits and takes. Short
// internal lock, never held while a stream is opened or released.
// A new stream's first block comes a fragment (40 ms on the servers here) after it plays.
inline constexpr std::chrono::milliseconds kFirstBlockWait{300};

class FollowSignals {
  public:
    using Clock = ReopenPolicy::Clock;

    // The stream of generation `generation` reported an error.
    void stream_failed(std::uint64_t generation);
    // The default input device may have changed.
    void default_changed();
    void stop();

    struct Taken {
        std::optional<std::uint64_t> failed;  // the latest failed generation
        bool changed = false;
        bool stop = false;
    };
    // Follower's thread: waits until something was raised or `until` (forever when empty) has
    // passed, and takes what was raised.
    Taken wait(std::optional<Clock::time_point> until);
    // Whether the stop was raised (left raised for wait()).
    [[nodiscard]] bool stopping();

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    Taken pending_;
};

// One thing the follower did, for the recording's events and summary.
struct MicFollowEvent {
    enum class Kind {
        Reopened,  // the track records `device` again
    };
    Kind kind = Kind::Reopened;
    std::string device;
    // Why the stream was reopened: after its error (true) or for a new default (false).
    bool after_error = false;
    std::string text;  // one line for a person
};

struct MicFollowSetup {
    platform::AudioHost* host = nullptr;
    std::string chosen_device;   // empty: follow the default
    std::string current_device;  // what the first stream records; empty when not known
    // The layer lists its microphones (AudioHost::input_devices), so a default can be told
    // apart from a source that is no microphone.
    bool listed = false;
    // Told the rate of each stream about to start, on the follower's thread, so that a converter
    // for it is made before its first delivery reaches the mixer; may be empty.
    std::function<void(std::uint32_t rate)> prepare_rate;
    std::shared_ptr<SampleProducer> producer;
    HealthCounter dropped_samples;
    DeliveryClock clock = &steady_delivery_clock;   // stamps each new stream's deliveries
    watchdog::WatchdogSender watchdog_tx;           // cloned into each new stream's error callback
    std::shared_ptr<platform::InputStream> stream;  // the running first stream
    std::shared_ptr<FollowSignals> signals;         // the first stream's error callback raises it
    std::uint64_t first_generation = 0;             // what the first stream raises with
    // Told where the stream was reopened, before the reopened stream delivers; may be null.
    GapCauseNote* gap_cause = nullptr;
    // Follower's thread; must not call back into the follower.
    std::function<void(const MicFollowEvent&)> report;
    ReopenPolicy policy{};
    // How long a stream that replaces a working one is waited for to deliver before the old one
    // is released all the same.
    std::chrono::milliseconds first_block_wait = kFirstBlockWait;
};

class MicFollower {
  public:
    // Subscribes to default-device changes and starts the thread. Caller's thread. Throws
    // std::system_error when no thread can be started.
    explicit MicFollower(MicFollowSetup setup);
    // Stops the thread (after an open in progress), then releases the stream. Not on a thread of
    // the device layer's.
    ~MicFollower();
    MicFollower(const MicFollower&) = delete;
    MicFollower& operator=(const MicFollower&) = delete;

  private:
    void run();
    void attempt(ReopenPolicy::Clock::time_point now);
    // Until the new stream delivered, the stop was raised or first_block_wait passed.
    void await_first_block(const std::atomic<bool>& delivered);
    std::optional<std::string> default_name();
    void watch();

    MicFollowSetup setup_;
    // Follower's thread only (after the constructor).
    std::uint64_t generation_;
    bool after_error_ = false;
    bool server_gone_ = false;  // the last stream error came with the server's going away
    // Raised by the current stream's first block; null for the first stream.
    std::shared_ptr<std::atomic<bool>> current_delivered_;
    std::unique_ptr<platform::Subscription> watch_;
    std::thread thread_;
};

}  // namespace capture::mic
