#pragma once

// The rate PipeWire's graph runs at, from the daemon's `settings` metadata: `clock.force-rate`
// when it is set (not 0), else `clock.rate`. A microphone stream asked for at this rate needs no
// resampler in the process: the device's node already converts to the graph's rate, and a
// stream at the device's own rate would be converted back before the library converts again.

#include <cstdint>
#include <optional>
#include <string_view>

namespace capture::platform::pipewire {

// What the graph runs at when the settings say nothing usable: PipeWire's default clock.rate.
inline constexpr std::uint32_t kDefaultGraphRate = 48000;

// A settings value as the daemon writes it ("48000"): a rate in Hz, 0 included (force-rate's
// "not forced"). Nothing for anything else: signs, spaces, fractions, or above 768 kHz (no
// device runs faster, and the library sizes its rings by the rate).
std::optional<std::uint32_t> settings_rate(std::string_view value) noexcept;

// The graph's rate from the two settings as read (0 or nothing: unset).
std::uint32_t graph_rate(std::optional<std::uint32_t> clock_rate,
                         std::optional<std::uint32_t> force_rate) noexcept;

}  // namespace capture::platform::pipewire
