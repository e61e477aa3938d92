#include "capture/rt/wall_clock.hpp"

namespace capture::system {

std::uint64_t unix_millis(std::chrono::system_clock::time_point t) noexcept {
    using namespace std::chrono;
    const auto since_epoch = t.time_since_epoch();
    if (since_epoch < system_clock::duration::zero()) return 0;
    const auto whole_seconds = duration_cast<seconds>(since_epoch);
    const auto sub_nanos = duration_cast<nanoseconds>(since_epoch - whole_seconds);
    return static_cast<std::uint64_t>(whole_seconds.count()) * 1000u +
           static_cast<std::uint64_t>(sub_nanos.count()) / 1'000'000u;
}

}  // namespace capture::system
