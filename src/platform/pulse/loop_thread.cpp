#include "platform/pulse/loop_thread.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace capture::platform::pulse {

std::string setup_failed_text(std::string what, int error) {
    if (error != 0) what += ": " + std::generic_category().message(error);
    return what;
}

LoopThread::LoopThread() {
    errno = 0;
    mainloop_ = pa_mainloop_new();
    if (mainloop_ == nullptr) {
        setup_error_ = setup_failed_text("failed to create the PulseAudio main loop", errno);
        return;
    }
    pa_mainloop_set_poll_func(mainloop_, &LoopThread::poll, this);
}

LoopThread::~LoopThread() {
    if (running()) stop();
    if (mainloop_ != nullptr) pa_mainloop_free(mainloop_);
}

bool LoopThread::start() {
    if (mainloop_ == nullptr) return false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LoopThread::stop() {
    {
        // Released before the join, because the loop thread must take the lock again to leave
        // poll().
        std::lock_guard guard(mutex_);
        pa_mainloop_quit(mainloop_, 0);
    }
    thread_.join();
}

void LoopThread::want_prompt(bool on) noexcept {
    if (prompt_wanted_.fetch_add(on ? 1 : -1) != 0 || !on) return;
    // Taken between the loop's look at the count and its wait, so the wake-up is not lost.
    { std::lock_guard gather(gather_mutex_); }
    gather_end_.notify_all();
}

void LoopThread::wait_until(std::chrono::steady_clock::time_point deadline) {
    // Adopts the lock the caller already holds; release() below gives it back still locked instead
    // of unlocking it.
    std::unique_lock guard(mutex_, std::adopt_lock);
    (void)condition_.wait_until(guard, deadline);
    guard.release();
}

void LoopThread::run() {
    std::lock_guard guard(mutex_);
    pa_mainloop_run(mainloop_, nullptr);
}

int LoopThread::poll(struct pollfd* fds, unsigned long count, int timeout_ms, void* raw) {
    auto* self = static_cast<LoopThread*>(raw);
    self->mutex_.unlock();
    // Work already waiting is taken at once; only an idle loop waits out the period.
    int ready = ::poll(fds, count, 0);
    if (ready == 0 && timeout_ms != 0 && self->prompt_wanted_.load() > 0) {
        ready = ::poll(fds, count, timeout_ms);
    } else if (ready == 0 && timeout_ms != 0 && self->prompt_next_) {
        // What arrives now is stamped on arrival. A timer that ends the wait first leaves the
        // next wait prompt.
        ready = ::poll(fds, count, timeout_ms);
        self->prompt_next_ = ready == 0;
        self->last_wake_ = std::chrono::steady_clock::now();
    } else if (ready == 0 && timeout_ms != 0) {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        auto resume = std::max(now, self->last_wake_ + kGatherPeriod);
        if (timeout_ms > 0) resume = std::min(resume, now + milliseconds(timeout_ms));
        {
            // A thread that starts waiting for an answer cuts the period short.
            std::unique_lock gather(self->gather_mutex_);
            self->gather_end_.wait_until(gather, resume,
                                         [self] { return self->prompt_wanted_.load() > 0; });
        }
        int remaining = timeout_ms;
        if (timeout_ms > 0) {
            const auto slept = duration_cast<milliseconds>(steady_clock::now() - now).count();
            remaining = std::max(0, timeout_ms - static_cast<int>(slept));
        }
        ready = ::poll(fds, count, remaining);
        self->last_wake_ = steady_clock::now();
        self->prompt_next_ = ++self->gathered_ % kPromptEvery == 0;
    }
    const int saved_errno = errno;
    self->mutex_.lock();
    errno = saved_errno;
    return ready;
}

}  // namespace capture::platform::pulse
