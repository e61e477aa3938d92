#pragma once

// Follows the server's default sink: after every change of the server's settings it asks which
// sink is the default now and, when that is another sink than the one recorded, hands its
// monitor to a switch function, on a thread of its own (opening a stream waits on the main
// loop, so it cannot happen in the main loop's callback). A switch that fails is tried again
// with a backoff while that sink stays the default.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/pulse/connection.hpp"
#include "util/reopen_policy.hpp"

namespace capture::platform::pulse {

class DefaultSinkFollower {
  public:
    // Follower's thread: record `monitor`, the monitor of the new default `sink`; true once the
    // stream records it.
    using Switch = std::function<bool(const std::string& sink, const std::string& monitor)>;

    // Not on the main loop's thread, lock not held. `current_sink`: the sink recorded now.
    // Error: PA_ERR_* when the server refused the subscription.
    static std::expected<std::unique_ptr<DefaultSinkFollower>, int> start(
        std::shared_ptr<Connection> connection, std::string current_sink, Switch on_change);

    // Stops listening and joins the thread (waiting for a switch in progress). Not on the main
    // loop's thread.
    ~DefaultSinkFollower();
    DefaultSinkFollower(const DefaultSinkFollower&) = delete;
    DefaultSinkFollower& operator=(const DefaultSinkFollower&) = delete;

  private:
    DefaultSinkFollower(std::shared_ptr<Connection> connection, std::string current_sink,
                        Switch on_change);
    void run();
    // Follower's thread: the default sink and its monitor when that is not the recorded sink.
    std::optional<std::pair<std::string, std::string>> changed_default();

    std::shared_ptr<Connection> connection_;
    std::string current_;  // follower's thread only (and before it starts)
    Switch switch_;
    std::optional<std::uint64_t> listener_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = true;  // look once at the start: the default may have changed already
    bool stopping_ = false;
    ReopenPolicy retry_;  // follower's thread only
    std::thread thread_;
};

}  // namespace capture::platform::pulse
