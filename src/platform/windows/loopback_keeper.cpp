#include "platform/windows/loopback_keeper.hpp"

#include <utility>

#include "platform/windows/endpoint_list.hpp"
#include "platform/windows/hresult_text.hpp"
#include "util/console.hpp"

namespace capture::platform::windows {

LoopbackKeeper::LoopbackKeeper(Setup setup) : setup_(std::move(setup)) {}

std::expected<std::unique_ptr<LoopbackKeeper>, std::string> LoopbackKeeper::start(Setup setup) {
    std::unique_ptr<LoopbackKeeper> self(new LoopbackKeeper(std::move(setup)));
    Setup& kept = self->setup_;
    // A chosen output is recorded as chosen, never moved to another; unfollowed, neither is the
    // default.
    const bool follow = kept.chosen.empty() && kept.follow_default;
    auto events = kept.reconnect ? self->events_for(++self->generation_)
                                 : printed_loopback_events(kept.on_lost);
    auto loop =
        start_loopback(*kept.enumerator, kept.chosen, *kept.sink, kept.timing, std::move(events));
    if (!loop) return std::unexpected(std::move(loop.error()));
    self->loop_ = std::move(*loop);
    self->tell_silence(*self->loop_);
    if (follow) self->recorded_default_ = default_endpoint_id(*kept.enumerator, eRender);
    if (!follow && !kept.reconnect) return self;

    LoopbackKeeper* raw = self.get();
    self->thread_ = std::thread([raw] { raw->run(); });
    // Refused, the stream stays on the endpoint it opened.
    if (follow) {
        self->watch_ = DefaultDeviceWatch::start(kept.mta, kept.enumerator.share(), eRender,
                                                 [raw] { raw->default_changed(); });
    }
    return self;
}

LoopbackKeeper::~LoopbackKeeper() {
    watch_.reset();
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    loop_.reset();
}

LoopbackEvents LoopbackKeeper::events_for(std::uint64_t generation) {
    // The capture thread only notes what happened; a late note from a stream already replaced
    // carries an old generation and is dropped.
    LoopbackEvents events;
    events.on_failure = [this, generation](HRESULT code) {
        lost(Loss{generation, StreamChange::stream_failed, code, {}});
    };
    events.on_stall = [this, generation](std::chrono::milliseconds spell) {
        lost(Loss{generation, StreamChange::stalled, S_OK, spell});
    };
    delivered_ = std::make_shared<std::atomic<bool>>(false);
    events.delivered = delivered_;
    events.stream = generation;
    return events;
}

void LoopbackKeeper::default_changed() {
    {
        std::lock_guard lock(mutex_);
        changed_ = true;
    }
    wake_.notify_one();
}

void LoopbackKeeper::lost(Loss loss) {
    {
        std::lock_guard lock(mutex_);
        loss_ = loss;
    }
    wake_.notify_one();
}

void LoopbackKeeper::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto woken = [this] { return stop_ || changed_ || loss_.has_value(); };
        if (reopen_wanted_) {
            wake_.wait_until(lock, policy_.next_attempt(), woken);
        } else {
            wake_.wait(lock, woken);
        }
        if (stop_) return;
        const auto loss = std::exchange(loss_, std::nullopt);
        const bool changed = std::exchange(changed_, false);
        lock.unlock();

        const auto now = Clock::now();
        if (loss && loop_ && loss->generation == generation_) on_loss(*loss, now);
        // Windows may tell the same default again (a role or a property of it changed): a
        // stream already on that endpoint stays.
        const bool same_default =
            changed && loop_ && !recorded_default_.empty() &&
            default_endpoint_id(*setup_.enumerator, eRender) == recorded_default_;
        if (changed && !same_default) {
            // A stream lost meanwhile keeps its cause: the move also ends that gap.
            if (loop_ || !reopen_wanted_) {
                why_ = StreamChange::default_changed;
                told_attempt_ = false;
            }
            policy_.device_changed(now);
            reopen_wanted_ = true;
        }
        if (reopen_wanted_ && policy_.due(Clock::now())) attempt(Clock::now());
        lock.lock();
    }
}

void LoopbackKeeper::on_loss(const Loss& loss, Clock::time_point now) {
    const bool delivered = delivered_ && delivered_->load(std::memory_order_relaxed);
    if (loss.why == StreamChange::stalled && (!delivered || endpoint_still_there())) {
        // Loopback gives no packets at all while nothing plays (a paused video, a quiet tab)
        // where no silence plays beside it, and an endpoint may not keep that silence going: a
        // stream that reads without error on an endpoint that is still there is silent, not
        // stalled, and stays. A failing read comes as stream_failed. Only the first spell of a
        // stream that never delivered is said; one opened after a stall has said so already.
        if (!delivered && !after_stall_) print_line(no_data_text(loss.spell));
        return;
    }
    // The first stream, one that moved to a new default, or one that delivered: a new outage.
    // A reopened stream that fails before delivering anything counts as a failed attempt, so a
    // stream that keeps failing is told once and retried with the backoff.
    const bool proven = policy_.is_open() || delivered;
    if (proven && loss.why == StreamChange::stream_failed) {
        print_line("wasapi system-audio stream error: " + hresult_text(loss.code));
    }
    loop_.reset();
    reopen_wanted_ = true;
    if (proven) {
        policy_.opened();
        policy_.lost(now);
        why_ = loss.why;
        reported_ = false;
        told_attempt_ = false;
    } else {
        policy_.failed(now);
    }
}

bool LoopbackKeeper::endpoint_still_there() {
    if (setup_.chosen.empty()) {
        return default_endpoint_id(*setup_.enumerator, eRender) == recorded_default_;
    }
    auto endpoints = list_endpoints(*setup_.enumerator, eRender);
    return endpoints && take_endpoint(*endpoints, setup_.chosen);
}

void LoopbackKeeper::attempt(Clock::time_point now) {
    // The old stream stops before the next one starts: the sink has one caller at a time.
    loop_.reset();
    if (setup_.on_reopening) setup_.on_reopening(why_);
    auto events =
        setup_.reconnect ? events_for(++generation_) : printed_loopback_events(setup_.on_lost);
    auto started = start_loopback(*setup_.enumerator, setup_.chosen, *setup_.sink, setup_.timing,
                                  std::move(events));
    if (!started) {
        policy_.failed(now);
        if (!setup_.reconnect) reopen_wanted_ = false;  // the next change may do better
        if (told_attempt_) return;
        told_attempt_ = setup_.reconnect;
        if (why_ == StreamChange::default_changed) {
            print_line("wasapi system-audio: could not follow the new default output: " +
                       started.error());
        } else {
            print_line("wasapi system-audio: could not reopen the stream: " + started.error() +
                       " (trying again)");
        }
        return;
    }
    loop_ = std::move(*started);
    tell_silence(*loop_);
    reopen_wanted_ = false;
    recorded_default_ =
        setup_.chosen.empty() ? default_endpoint_id(*setup_.enumerator, eRender) : std::string();
    after_stall_ = why_ == StreamChange::stalled;
    if (why_ == StreamChange::default_changed) {
        policy_.opened();
        report(why_);
    } else if (!reported_) {
        // Back in the file from here; the stream is trusted once it delivers (on_loss).
        reported_ = true;
        report(why_);
    }
}

void LoopbackKeeper::tell_silence(const LoopbackStream& stream) {
    if (stream.silence_error().empty() || told_silence_) return;
    told_silence_ = true;
    print_line(
        "wasapi system-audio: cannot play silence beside the loopback stream, so pauses "
        "in playback become gaps: " +
        stream.silence_error());
}

void LoopbackKeeper::report(StreamChange why) {
    const std::string name =
        !setup_.chosen.empty()
            ? setup_.chosen
            : default_output_name(*setup_.enumerator, why == StreamChange::default_changed
                                                          ? "the new default output"
                                                          : "the default output");
    std::string text;
    switch (why) {
        case StreamChange::default_changed:
            text = "wasapi system audio follows the default output: " + name;
            break;
        case StreamChange::stream_failed:
            text = "wasapi system audio reconnected to " + name + " after a stream error";
            break;
        case StreamChange::stalled:
            text = "wasapi system audio reconnected to " + name + " after it stopped delivering";
            break;
        case StreamChange::server_restarted:
            text =
                "wasapi system audio reconnected to " + name + " after the sound server restarted";
            break;
    }
    if (setup_.on_change) {
        setup_.on_change(name, why, text);
    } else {
        print_line(text);
    }
}

}  // namespace capture::platform::windows
