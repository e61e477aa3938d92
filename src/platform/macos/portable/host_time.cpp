#include "platform/macos/portable/host_time.hpp"

#include <cmath>

namespace capture::platform::macos {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000u;

std::uint64_t frames_in_ns(std::uint64_t frames, double rate) noexcept {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(frames) * 1e9 / rate));
}

}  // namespace

std::uint64_t host_ticks_to_ns(std::uint64_t ticks, HostTimebase timebase) noexcept {
    if (timebase.denom == 0) return 0;
    // Whole denominators and the rest apart: ticks * numer overflows after a few months of uptime
    // at Apple silicon's 125/3.
    return ticks / timebase.denom * timebase.numer +
           ticks % timebase.denom * timebase.numer / timebase.denom;
}

DeliveryTimeInfo stamped_timing(std::uint64_t first_ns, std::uint64_t now_ns, std::uint64_t frames,
                                double rate, std::uint32_t latency_frames,
                                bool on_device_clock) noexcept {
    if (first_ns == 0 || now_ns == 0 || !(rate > 0.0)) return {};
    const auto max_age = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(kMaxStampAge).count());
    const std::uint64_t last_ns = first_ns + frames_in_ns(frames, rate);
    const bool ahead = last_ns > now_ns;
    if ((ahead ? last_ns - now_ns : now_ns - last_ns) > max_age) return {};
    DeliveryTimeInfo info;
    const std::uint64_t age = ahead ? 0 : now_ns - last_ns;
    info.latency = std::chrono::nanoseconds(
        static_cast<std::int64_t>(age + frames_in_ns(latency_frames, rate)));
    info.on_server_clock = on_device_clock;
    return info;
}

DeliveryTimeInfo render_timing(const HostStamp& stamp, std::uint64_t now_ticks,
                               HostTimebase timebase, std::uint64_t frames, double rate,
                               std::uint32_t latency_frames) noexcept {
    if ((stamp.flags & kHostTimeValid) == 0) return {};
    // The HAL stamps each cycle on its model of the device's clock: exact to microseconds, so a
    // few milliseconds the device skipped can be told from a late callback.
    return stamped_timing(host_ticks_to_ns(stamp.host_time, timebase),
                          host_ticks_to_ns(now_ticks, timebase), frames, rate, latency_frames,
                          true);
}

DeliveryTimeInfo presentation_timing(const MediaTime& presentation, std::uint64_t now_ticks,
                                     HostTimebase timebase, std::uint64_t frames,
                                     double rate) noexcept {
    if ((presentation.flags & kMediaTimeValid) == 0 ||
        (presentation.flags & kMediaTimeNotNumeric) != 0 || presentation.timescale <= 0 ||
        presentation.value <= 0) {
        return {};
    }
    const auto value = static_cast<std::uint64_t>(presentation.value);
    const auto scale = static_cast<std::uint64_t>(presentation.timescale);
    // Whole seconds and the rest apart: value * 10^9 overflows after 9 s at a nanosecond scale.
    const std::uint64_t first_ns =
        value / scale * kNanosPerSecond + value % scale * kNanosPerSecond / scale;
    // How exact the capture's presentation times are is not documented: its deliveries are judged
    // as arrivals are, on the wider margin.
    return stamped_timing(first_ns, host_ticks_to_ns(now_ticks, timebase), frames, rate, 0, false);
}

}  // namespace capture::platform::macos
