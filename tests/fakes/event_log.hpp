#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace capture::fakes {

// Ordered record of what the fake platform layers were asked to do, shared by both fakes so a
// test sees one timeline. Any thread.
class EventLog {
  public:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Event names.
inline constexpr const char* kMicDeviceOpened = "mic device opened";
inline constexpr const char* kMicBuilt = "mic built";
inline constexpr const char* kMicPlayed = "mic played";
inline constexpr const char* kMicReleased = "mic released";
inline constexpr const char* kSckStarted = "sck started";
inline constexpr const char* kSckStartFailed = "sck start failed";
inline constexpr const char* kSckReleased = "sck released";

}  // namespace capture::fakes
