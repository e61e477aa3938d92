#include "platform/macos/portable/input_watch_hub.hpp"

#include <algorithm>

namespace capture::platform::coreaudio {

InputWatchHub::Registration& InputWatchHub::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        hub_ = std::move(other.hub_);
        id_ = other.id_;
    }
    return *this;
}

void InputWatchHub::Registration::reset() {
    if (hub_) hub_->remove(id_);
    hub_.reset();
}

InputWatchHub::Watching& InputWatchHub::Watching::operator=(Watching&& other) noexcept {
    if (this != &other) {
        reset();
        hub_ = std::move(other.hub_);
    }
    return *this;
}

void InputWatchHub::Watching::reset() {
    if (hub_) hub_->watchers_.fetch_sub(1, std::memory_order_acq_rel);
    hub_.reset();
}

InputWatchHub::Registration InputWatchHub::add_stream(Check check) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    checks_.emplace_back(id, std::move(check));
    return Registration(shared_from_this(), id);
}

InputWatchHub::Watching InputWatchHub::add_watcher() {
    watchers_.fetch_add(1, std::memory_order_acq_rel);
    return Watching(shared_from_this());
}

void InputWatchHub::check_streams() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, check] : checks_) check();
}

void InputWatchHub::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(checks_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace capture::platform::coreaudio
