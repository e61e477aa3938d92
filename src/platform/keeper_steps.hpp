#pragma once

// What a system-audio keeper decides, for every backend alike: when its stream is lost and why,
// when it moves to a new default output, which sink the next attempt opens and when, and which
// change the reopened stream reports. The backend does what it says (opens, closes, asks its
// server); the reopen backoff and the stall watch live here.
// Keeper's thread only. Pure; time is passed in.

#include <chrono>
#include <optional>
#include <string>

#include "platform/system_audio.hpp"
#include "util/reopen_policy.hpp"
#include "util/stall_watch.hpp"

namespace capture::platform {

class KeeperSteps {
  public:
    using Clock = ReopenPolicy::Clock;

    struct Setup {
        std::string chosen_sink;  // empty: the default sink, followed
        std::string sink;         // the sink recorded first
        bool follow_default = true;
        bool reconnect = false;
    };

    // The first stream was opened at `now`.
    KeeperSteps(Setup setup, Clock::time_point now);

    // What one wake-up of the keeper found.
    struct Wake {
        bool stream_open = false;           // the keeper holds a stream
        bool failed = false;                // that stream failed
        bool changed = false;               // the server's devices or defaults changed
        bool server_gone = false;           // the connection the stream is on was lost
        Clock::time_point last_delivery{};  // of any stream of this keeper ({}: none yet)
        // The server's default sink, asked only when asks_default(changed) said so (nullopt:
        // not asked, or the server could not say).
        std::optional<std::string> default_sink;
    };
    // What the keeper does about it.
    struct Actions {
        bool lost = false;   // the stream failed and is not reopened: tell the caller
        bool close = false;  // release the stream now (it failed or stalled)
        bool move = false;   // a new default output: the next attempt opens it, replacing this one
    };

    // When the keeper looks next, asked at `now`: every 250 ms while open (for a stall), else
    // when the next attempt is due.
    [[nodiscard]] Clock::time_point next_look(Clock::time_point now) const noexcept;
    // A look that was due at `due` came at `now`.
    void looked(Clock::time_point due, Clock::time_point now) noexcept;
    // Whether the wake-up needs the server's default sink.
    [[nodiscard]] bool asks_default(bool changed) const noexcept;
    [[nodiscard]] Actions step(Clock::time_point now, const Wake& wake);

    // An attempt is due: the keeper opens target().
    [[nodiscard]] bool due(Clock::time_point now) const noexcept { return policy_.due(now); }
    // Where the next attempt goes: following the default, the default now (`default_now`, when
    // the server names one: one that has just started names a placeholder first and the real sink
    // moments later); else the chosen sink, or the one a move is going to.
    [[nodiscard]] std::string target(const std::string& default_now) const;
    // What the attempt is for, as the caller's on_reopening hears it.
    [[nodiscard]] StreamChange why() const noexcept { return why_; }
    // The attempt went to a connection other than the stream's: the server went away and came
    // back, whichever of the stream's failure and the connection's loss was heard first.
    void reconnected() noexcept { why_ = StreamChange::server_restarted; }
    // The attempt failed: the next one waits for the backoff.
    void failed(Clock::time_point now) noexcept { policy_.failed(now); }
    // The attempt recorded `sink` from `now` on. Returns the change to report.
    StreamChange opened(Clock::time_point now, std::string sink);

    // The sink being recorded, or the last one recorded.
    [[nodiscard]] const std::string& sink() const noexcept { return setup_.sink; }

  private:
    void lose(Clock::time_point now, StreamChange why) noexcept;
    [[nodiscard]] bool follows_default() const noexcept {
        return setup_.follow_default && setup_.chosen_sink.empty();
    }

    Setup setup_;
    StallWatch stall_watch_;
    ReopenPolicy policy_;
    StreamChange why_ = StreamChange::stream_failed;
    std::string pending_sink_;  // where the next attempt goes
};

}  // namespace capture::platform
