/*
 * Moves a recording to the new default sink when the server's settings change. The server listener
 * only sets pending_ and wakes the follower's thread, which queries the server and calls the
 * switch function if the default differs from current_. The listener takes mutex_ while the loop
 * lock is held, so run() must let go of mutex_ before it queries; the opposite order could
 * deadlock.
 */
#include "platform/pulse/default_sink_follower.hpp"

#include <utility>

#include "platform/pulse/server_queries.hpp"

namespace capture::platform::pulse {

DefaultSinkFollower::DefaultSinkFollower(std::shared_ptr<Connection> connection,
                                         std::string current_sink, Switch on_change)
    : connection_(std::move(connection)),
      current_(std::move(current_sink)),
      switch_(std::move(on_change)) {}

std::expected<std::unique_ptr<DefaultSinkFollower>, int> DefaultSinkFollower::start(
    std::shared_ptr<Connection> connection, std::string current_sink, Switch on_change) {
    std::unique_ptr<DefaultSinkFollower> self(new DefaultSinkFollower(
        std::move(connection), std::move(current_sink), std::move(on_change)));
    {
        MainloopLock lock(*self->connection_);
        DefaultSinkFollower* raw = self.get();
        // Main loop's thread: only note the change; the follower's thread does the work.
        self->listener_ = self->connection_->add_server_listener([raw] {
            {
                std::lock_guard guard(raw->mutex_);
                raw->pending_ = true;
            }
            raw->wake_.notify_one();
        });
        if (!self->listener_) {
            const int error = self->connection_->last_error();
            return std::unexpected(error != PA_OK ? error : PA_ERR_UNKNOWN);
        }
    }
    self->thread_ = std::thread([raw = self.get()] { raw->run(); });
    return self;
}

DefaultSinkFollower::~DefaultSinkFollower() {
    // Removed first, because the listener holds a raw pointer to this object. The loop lock is
    // released again before the join, as the follower's thread may need it to finish a query.
    if (listener_) {
        MainloopLock lock(*connection_);
        connection_->remove_server_listener(*listener_);
    }
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

std::optional<std::pair<std::string, std::string>> DefaultSinkFollower::changed_default() {
    MainloopLock lock(*connection_);
    auto defaults = query_server_defaults(*connection_);
    // A server that went away or has no default sink leaves the stream where it is.
    if (!defaults || defaults->default_sink.empty() || defaults->default_sink == current_) {
        return std::nullopt;
    }
    auto monitor = query_sink_monitor(*connection_, defaults->default_sink);
    if (!monitor) return std::nullopt;
    // An empty monitor name falls back to the sink's name plus a suffix: sink "out" gives
    // "out.monitor".
    std::string source = monitor->empty() ? defaults->default_sink + ".monitor" : *monitor;
    return std::pair{std::move(defaults->default_sink), std::move(source)};
}

void DefaultSinkFollower::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto woken = [this] { return pending_ || stopping_; };
        if (retry_.is_open()) {
            wake_.wait(lock, woken);
        } else {
            // With a retry outstanding the wait also ends at the next attempt's time, and the
            // round below runs although no change was reported.
            wake_.wait_until(lock, retry_.next_attempt(), woken);
        }
        if (stopping_) return;
        // Cleared before the query, so a change that arrives during the query or the switch sets
        // it again and causes another round.
        pending_ = false;
        lock.unlock();

        if (auto next = changed_default()) {
            if (switch_(next->first, next->second)) {
                // Advanced only after a successful switch; after a failure the sink still counts
                // as different and the next round tries it again.
                current_ = std::move(next->first);
                retry_.opened();
            } else {
                const auto now = ReopenPolicy::Clock::now();
                retry_.lost(now);
                retry_.failed(now);
            }
        } else {
            // For example, if switching from A to B failed and A is the default again, this drops
            // the outstanding retry.
            retry_.opened();  // nothing to follow (any more)
        }
        lock.lock();
    }
}

}  // namespace capture::platform::pulse
