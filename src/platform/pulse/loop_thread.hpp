#pragma once

// A libpulse main loop on a thread of its own, with one lock that callers hold to use the
// context and its streams (the loop thread holds it while it runs callbacks and releases it
// while it waits for the server).
//
// Unlike libpulse's own threaded main loop it lets deliveries gather: when the loop has run out
// of work it waits out the rest of a period before it looks for more. The server sends every
// chunk the moment its device produces it (every 2.5 ms on the test server, whatever fragment
// size was asked for); one wake-up for all of them costs far less than one each (each wake-up
// of this thread, with libpulse's work in it, cost tens of microseconds of CPU), and the period
// adds at most that much latency. A delivery that waited in the gathering is stamped late, though,
// and the least-delayed delivery of a quarter second places its track: so after every second period
// the loop takes the next message the moment it arrives, which gives each stream an arrival
// stamped on time every few periods.
// A stream placed by the server's timing answers wants none of it (want_prompt): there a delivery
// noticed late is asked about late, and the server's answer then counts the frames of its last
// cycle against a later instant, so the stream's clock line comes out late by as much.

#include <poll.h>
#include <pulse/mainloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace capture::platform::pulse {

// "<what>: <the system's text for errno `error`>", or `what` alone when `error` is 0. libpulse
// sets no error code of its own when it cannot allocate or set up; errno is what the failing
// system call left.
std::string setup_failed_text(std::string what, int error);

class LoopThread {
  public:
    // How long the loop waits, after it has run out of work, before it looks for more.
    static constexpr std::chrono::milliseconds kGatherPeriod{40};
    // Gathered periods after which the loop waits for the next message without gathering.
    static constexpr unsigned kPromptEvery = 2;

    // Not real-time: allocates the loop. When libpulse cannot make one (no file descriptors
    // left for its wake-up pipe, say) the object stays inert: setup_error() says why, and only
    // the destructor may be called.
    LoopThread();
    // Stops the thread first if it runs. Not on the loop thread.
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Empty when the loop was made; else "failed to create the PulseAudio main loop", with the
    // system's reason when it gave one.
    const std::string& setup_error() const noexcept { return setup_error_; }
    // Null when the loop could not be made.
    pa_mainloop_api* api() noexcept {
        return mainloop_ != nullptr ? pa_mainloop_get_api(mainloop_) : nullptr;
    }
    bool start();
    // Not on the loop thread; the lock must not be held.
    void stop();

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // Lock held exactly once, not on the loop thread: releases it until signal(), `deadline` (on
    // the steady clock, so it passes even when the loop thread has stopped) or a spurious
    // wake-up, then takes it again.
    void wait_until(std::chrono::steady_clock::time_point deadline);
    // Lock held: wakes every thread in wait_until().
    void signal() noexcept { condition_.notify_all(); }
    bool running() const noexcept { return thread_.joinable(); }
    // Any thread: while any holder wants it, the loop takes each message the moment it arrives
    // instead of gathering them. Every `true` is matched by one `false`.
    // An idle loop waiting out its period looks again at once.
    void want_prompt(bool on) noexcept;

  private:
    static int poll(struct pollfd* fds, unsigned long count, int timeout_ms, void* self);
    void run();

    pa_mainloop* mainloop_ = nullptr;
    std::string setup_error_;
    std::recursive_mutex mutex_;
    std::condition_variable_any condition_;
    std::thread thread_;
    std::atomic<int> prompt_wanted_{0};  // holders of want_prompt(true)
    // The idle loop's wait for the end of its period, cut short by want_prompt(true).
    std::mutex gather_mutex_;
    std::condition_variable gather_end_;
    // Loop thread only.
    std::chrono::steady_clock::time_point last_wake_{};
    unsigned gathered_ = 0;     // periods waited out so far
    bool prompt_next_ = false;  // the next wait takes the first message at once
};

}  // namespace capture::platform::pulse
