#include "platform/keeper_steps.hpp"

#include <utility>

namespace capture::platform {

namespace {

// How often an open stream is looked at for a stall.
constexpr std::chrono::milliseconds kStallCheck{250};

}  // namespace

KeeperSteps::KeeperSteps(Setup setup, Clock::time_point now) : setup_(std::move(setup)) {
    stall_watch_.opened(now);
}

KeeperSteps::Clock::time_point KeeperSteps::next_look(Clock::time_point now) const noexcept {
    return policy_.is_open() ? now + kStallCheck : policy_.next_attempt();
}

void KeeperSteps::looked(Clock::time_point due, Clock::time_point now) noexcept {
    stall_watch_.looked(due, now);
}

bool KeeperSteps::asks_default(bool changed) const noexcept {
    return changed && follows_default();
}

void KeeperSteps::lose(Clock::time_point now, StreamChange why) noexcept {
    why_ = why;
    pending_sink_ = setup_.chosen_sink;
    policy_.lost(now);
}

KeeperSteps::Actions KeeperSteps::step(Clock::time_point now, const Wake& wake) {
    Actions actions;
    bool open = wake.stream_open;
    // Without reconnecting, a failed stream stays: a later default may still move it.
    if (!setup_.reconnect && open && wake.failed) actions.lost = true;
    if (setup_.reconnect && open && (wake.failed || wake.server_gone)) {
        lose(now, wake.server_gone ? StreamChange::server_restarted : StreamChange::stream_failed);
        actions.close = true;
        open = false;
    } else if (setup_.reconnect && open && stall_watch_.stalled(now, wake.last_delivery)) {
        lose(now, StreamChange::stalled);
        actions.close = true;
        open = false;
    }
    const bool moved = wake.changed && !wake.server_gone && follows_default() &&
                       wake.default_sink && !wake.default_sink->empty() &&
                       *wake.default_sink != setup_.sink;
    if (moved) {
        pending_sink_ = *wake.default_sink;
        if (open) {
            why_ = StreamChange::default_changed;
            actions.move = true;
        }
        policy_.device_changed(now);
    } else if (wake.changed && !policy_.is_open()) {
        // Whatever changed may have brought the sink back (a restarted server's).
        policy_.device_changed(now);
    }
    return actions;
}

std::string KeeperSteps::target(const std::string& default_now) const {
    std::string sink = pending_sink_;
    if ((sink.empty() || follows_default()) && !default_now.empty()) sink = default_now;
    return sink;
}

StreamChange KeeperSteps::opened(Clock::time_point now, std::string sink) {
    stall_watch_.opened(now);
    policy_.opened();
    setup_.sink = std::move(sink);
    pending_sink_.clear();
    return std::exchange(why_, StreamChange::stream_failed);
}

}  // namespace capture::platform
