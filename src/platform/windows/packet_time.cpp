#include "platform/windows/packet_time.hpp"

#include <chrono>

namespace capture::platform::windows {

std::uint64_t qpc_in_100ns(std::int64_t count, std::int64_t frequency) noexcept {
    if (count <= 0 || frequency <= 0) return 0;
    // Whole seconds and the rest apart: count * 10^7 overflows after about a day of uptime at
    // the 10 MHz counter of current systems.
    const auto seconds = static_cast<std::uint64_t>(count / frequency);
    const auto rest = static_cast<std::uint64_t>(count % frequency);
    return seconds * 10'000'000u + rest * 10'000'000u / static_cast<std::uint64_t>(frequency);
}

DeliveryTimeInfo packet_timing(std::uint64_t stamp, std::uint64_t now, std::uint64_t frames,
                               std::uint32_t rate) noexcept {
    if (stamp == 0 || rate == 0) return {};
    const auto length_ns = static_cast<std::int64_t>(frames * 1'000'000'000u / rate);
    const std::int64_t age_ns =
        (static_cast<std::int64_t>(now) - static_cast<std::int64_t>(stamp)) * 100;
    DeliveryTimeInfo info;
    if (age_ns > length_ns) info.latency = std::chrono::nanoseconds(age_ns - length_ns);
    return info;
}

}  // namespace capture::platform::windows
