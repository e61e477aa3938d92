#pragma once

// One connection to the sound server: a main loop on its own thread and a context on it. Every
// libpulse call on the context or its streams is made either on the main loop's thread (inside a
// callback) or by another thread holding the main-loop lock; that lock is the only
// synchronisation between the two sides.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pulse/loop_thread.hpp"

namespace capture::platform::pulse {

// How long any single exchange with the server may take before it counts as failed, so a start
// never hangs on a server that accepts the connection and then says nothing.
inline constexpr std::chrono::milliseconds kServerTimeout{10000};

class Connection;

// Holds the main-loop lock for its lifetime. Not for use on the main loop's own thread (it
// already holds the lock while it runs callbacks there).
class MainloopLock {
  public:
    explicit MainloopLock(Connection& connection);
    ~MainloopLock();
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

  private:
    LoopThread& loop_;
};

class Connection {
  public:
    // The process's connection, shared by every device and stream: one main-loop thread and
    // one lock then serve them all, so every libpulse call of the process is serialised by that
    // lock. Opens a new connection when none is alive or the last one has failed. Not on a main
    // loop's thread. Error: as open()'s.
    static std::expected<std::shared_ptr<Connection>, std::string> shared();
    // True when the process's connection is still held somewhere but has failed (its server went
    // away). Not on a main loop's thread.
    static bool shared_lost();

    // Connects (never spawning a server) and waits, bounded, until the context is ready.
    // Error: the display text of the failed step: the client library's set-up (its main loop,
    // context or thread), or connect_failed_text() of the server's code (a timeout when the
    // server did not answer).
    static std::expected<std::shared_ptr<Connection>, std::string> open(const char* client_name);

    // Disconnects under the lock, then stops and joins the main loop's thread. Must not run on
    // that thread.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    LoopThread& loop() noexcept { return loop_; }
    pa_context* context() const noexcept { return context_; }
    // The context's last error code (PA_ERR_*). Lock held.
    int last_error() const noexcept;

    // Lock held, not on the main loop's thread. Waits until done() holds or `timeout` has passed
    // on the steady clock; returns done(). The deadline is the waiting thread's own, so a main
    // loop that has stopped cannot make the wait hang. Callbacks that change what done() looks
    // at must call wake_waiters().
    template <class Done>
    bool wait_for(Done done, std::chrono::steady_clock::duration timeout = kServerTimeout);

    // Main loop's thread (or lock held): wakes every thread blocked in wait_for.
    void wake_waiters() noexcept;

    // Lock held, not on the main loop's thread. From now on `listener` runs on the main loop's
    // thread after every change of the server's settings (its default sink and source among
    // them). Subscribes to those changes on first use, waiting (bounded) for the server to
    // confirm. Returns the key that removes the listener; nothing when the server refused.
    std::optional<std::uint64_t> add_server_listener(std::function<void()> listener);
    // Lock held. Once it returns the listener is never called again.
    void remove_server_listener(std::uint64_t key) noexcept;

  private:
    Connection() = default;

    static void on_context_state(pa_context* context, void* self);
    static void on_subscription(pa_context* context, pa_subscription_event_type_t event,
                                std::uint32_t index, void* self);

    LoopThread loop_;
    pa_context* context_ = nullptr;
    // Main loop's thread or lock held.
    bool subscribed_ = false;
    std::uint64_t next_listener_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> server_listeners_;
};

template <class Done>
bool Connection::wait_for(Done done, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A start makes a dozen exchanges in a row: each answer is taken the moment it arrives, not
    // at the end of the loop's gathering period.
    loop_.want_prompt(true);
    while (!done() && std::chrono::steady_clock::now() < deadline) loop_.wait_until(deadline);
    loop_.want_prompt(false);
    return done();
}

// Waits, bounded and with the lock held, for an operation to finish; cancels it on timeout so its
// callback can never run against the caller's (by then gone) state. Takes over the reference.
// Returns false when the operation could not be started or timed out.
bool await_operation(Connection& connection, pa_operation* operation);

// Display text of a libpulse error code.
std::string error_text(int error);

}  // namespace capture::platform::pulse
