#include "platform/pipewire/portable/graph_rate.hpp"

namespace capture::platform::pipewire {

namespace {

constexpr std::uint32_t kHighestRate = 768000;

}  // namespace

std::optional<std::uint32_t> settings_rate(std::string_view value) noexcept {
    if (value.empty() || value.size() > 7) return std::nullopt;
    std::uint32_t rate = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        rate = rate * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (rate > kHighestRate) return std::nullopt;
    return rate;
}

std::uint32_t graph_rate(std::optional<std::uint32_t> clock_rate,
                         std::optional<std::uint32_t> force_rate) noexcept {
    if (force_rate.value_or(0) != 0) return *force_rate;
    if (clock_rate.value_or(0) != 0) return *clock_rate;
    return kDefaultGraphRate;
}

}  // namespace capture::platform::pipewire
