#include "capture/sources/mic_follower.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "capture/sources/mic_capture.hpp"

namespace capture::mic {

void FollowSignals::stream_failed(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        pending_.failed = generation;
    }
    wake_.notify_one();
}

void FollowSignals::default_changed() {
    {
        std::lock_guard lock(mutex_);
        pending_.changed = true;
    }
    wake_.notify_one();
}

void FollowSignals::stop() {
    {
        std::lock_guard lock(mutex_);
        pending_.stop = true;
    }
    wake_.notify_one();
}

FollowSignals::Taken FollowSignals::wait(std::optional<Clock::time_point> until) {
    std::unique_lock lock(mutex_);
    auto raised = [this] { return pending_.failed || pending_.changed || pending_.stop; };
    if (until) {
        wake_.wait_until(lock, *until, raised);
    } else {
        wake_.wait(lock, raised);
    }
    Taken taken = pending_;
    pending_ = Taken{};
    // A stop stays raised: nothing after it may start another open.
    pending_.stop = taken.stop;
    return taken;
}

bool FollowSignals::stopping() {
    std::lock_guard lock(mutex_);
    return pending_.stop;
}

MicFollower::MicFollower(MicFollowSetup setup)
    : setup_(std::move(setup)), generation_(setup_.first_generation) {
    watch();
    thread_ = std::thread([this] { run(); });
}

MicFollower::~MicFollower() {
    setup_.signals->stop();
    if (thread_.joinable()) thread_.join();
    watch_.reset();
    setup_.stream.reset();
}

void MicFollower::watch() {
    // Released first: a layer that reconnected to its server watches on the new connection.
    watch_.reset();
    watch_ = setup_.host->watch_default_input(
        [signals = setup_.signals] { signals->default_changed(); });
}

std::optional<std::string> MicFollower::default_name() {
    auto devices = setup_.host->input_devices();
    if (!devices) return std::nullopt;
    for (const auto& device : *devices) {
        if (device.is_default) return device.name;
    }
    return std::nullopt;
}

void MicFollower::run() {
    using Clock = ReopenPolicy::Clock;
    ReopenPolicy& policy = setup_.policy;
    for (;;) {
        std::optional<Clock::time_point> until;
        if (!policy.is_open()) until = policy.next_attempt();
        const FollowSignals::Taken taken = setup_.signals->wait(until);
        if (taken.stop) return;
        const auto now = Clock::now();
        // An error of a stream already replaced says nothing about the current one.
        if (taken.failed == generation_ && setup_.stream) {
            // Asked while the failed stream still holds the layer's connection.
            server_gone_ = setup_.host->server_gone();
            setup_.stream.reset();
            policy.lost(now);
            after_error_ = true;
        }
        if (taken.changed) {
            if (!policy.is_open()) {
                // Whatever changed may have brought a usable device back: try at once.
                policy.device_changed(now);
            } else if (setup_.chosen_device.empty() && !setup_.listed) {
                // A layer that cannot list its microphones cannot tell the new default from the
                // old one; it only says so when the default did change.
                policy.device_changed(now);
                after_error_ = false;
            } else if (setup_.chosen_device.empty()) {
                const auto name = default_name();
                // A stream whose device was not known (a default that is no microphone, such as
                // a sink's monitor while a server starts) moves to a default that is known.
                if (name && *name != setup_.current_device) {
                    policy.device_changed(now);
                    after_error_ = false;
                }
            }
        }
        if (policy.is_open() || !policy.due(Clock::now())) continue;
        attempt(Clock::now());
    }
}

void MicFollower::attempt(ReopenPolicy::Clock::time_point now) {
    // A stream that still works (the default moved away from it) records until the next one
    // plays; a failed one is gone already.
    const bool replacing = setup_.stream != nullptr && !after_error_;
    if (!replacing) setup_.stream.reset();
    const std::uint64_t generation = generation_ + 1;
    auto live = replacing ? std::make_shared<std::atomic<bool>>(false) : nullptr;
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    // A stream opened after an error that has not delivered yet (a server's stand-in default,
    // left at once for the new one) leaves the gap where it began: the unplug's.
    const bool gap_open =
        replacing && current_delivered_ && !current_delivered_->load(std::memory_order_acquire);
    StreamParts parts{
        setup_.producer,
        setup_.dropped_samples,
        setup_.watchdog_tx.clone(),
        std::string(setup_.host->short_name()),
        setup_.clock,
        [signals = setup_.signals, generation] { signals->stream_failed(generation); },
        0,
        live,
        delivered};
    // Following the default, the stream goes to the listed default microphone by name: a
    // default that the layer does not list as a microphone (a sink's monitor, the placeholder
    // a restarting server offers first) is no microphone, and is waited out.
    std::string target = setup_.chosen_device;
    if (target.empty() && setup_.listed) {
        auto name = default_name();
        if (!name) {
            setup_.policy.failed(now);
            return;
        }
        target = std::move(*name);
    }
    // Noted before the stream plays: its first delivery is the one after the gap.
    if (setup_.gap_cause && !gap_open) {
        const GapCause cause = server_gone_   ? GapCause::server_restart
                               : after_error_ ? GapCause::device_gone
                                              : GapCause::device_changed;
        setup_.gap_cause->note(cause, setup_.clock());
    }
    auto opened = reopen_mic_stream(*setup_.host, target, std::move(parts), setup_.prepare_rate);
    if (!opened) {
        // A replaced stream records on; the next attempt follows the backoff.
        setup_.policy.failed(now);
        return;
    }
    setup_.policy.opened();
    generation_ = generation;
    if (replacing) await_first_block(*delivered);
    current_delivered_ = delivered;
    // The old stream's release waits for its callbacks, so the new one is the ring's only
    // producer from here on.
    setup_.stream.reset();
    if (live) live->store(true, std::memory_order_release);
    setup_.stream = std::move(opened->stream);
    // The device opened, not the default read again now: one that changed meanwhile (a server
    // picks a stand-in for an unplugged default, then the new one is set) is still to follow.
    setup_.current_device = !target.empty() ? target : default_name().value_or("");
    const std::string shown =
        setup_.current_device.empty() ? "the default input" : setup_.current_device;
    if (after_error_) watch();
    if (setup_.report) {
        setup_.report({MicFollowEvent::Kind::Reopened, setup_.current_device, after_error_,
                       after_error_ ? "microphone reopened on " + shown + " after a stream error"
                                    : "microphone follows the default input: " + shown});
    }
    after_error_ = false;
    server_gone_ = false;
}

void MicFollower::await_first_block(const std::atomic<bool>& delivered) {
    // Released before that, the old stream took with it what its device had captured since its
    // last delivery: on PipeWire, whose streams deliver 40 ms fragments at its graph's cycle
    // ends, the old stream's last fragment was lost in about half of the switches and the gap
    // came to 53 ms, where waiting leaves 3-24 ms (the new stream's first block goes first and
    // the overlap is left out). A new stream that does not deliver waits out the bound.
    const auto until = std::chrono::steady_clock::now() + setup_.first_block_wait;
    while (!delivered.load(std::memory_order_acquire) && !setup_.signals->stopping() &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace capture::mic
