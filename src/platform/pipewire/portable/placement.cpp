#include "platform/pipewire/portable/placement.hpp"

#include <chrono>

namespace capture::platform::pipewire {

DeliveryTimeInfo placement_of(const StreamTime& time, std::uint32_t stream_rate) noexcept {
    if (time.now_ns <= 0 || time.rate_denom == 0 || stream_rate == 0) return {};
    // A capture delay is never negative; one that says so (a graph being rebuilt) counts as none
    // rather than placing the frames in the future.
    const std::int64_t delay = time.delay > 0 ? time.delay : 0;
    // delay * num / denom seconds, in nanoseconds, without overflow for any delay a graph has
    // (hours at 1/48000 fit easily in the long double's 64-bit mantissa).
    const long double delay_ns = static_cast<long double>(delay) * time.rate_num * 1e9L /
                                 static_cast<long double>(time.rate_denom);
    const long double buffered_ns = static_cast<long double>(time.buffered) * 1e9L / stream_rate;
    DeliveryTimeInfo info;
    info.latency = std::chrono::nanoseconds(static_cast<std::int64_t>(delay_ns + buffered_ns));
    info.on_server_clock = true;
    info.arrival = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(time.now_ns)));
    return info;
}

}  // namespace capture::platform::pipewire
