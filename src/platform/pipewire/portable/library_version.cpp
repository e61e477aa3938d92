#include "platform/pipewire/portable/library_version.hpp"

#include <array>
#include <charconv>

namespace capture::platform::pipewire {

bool version_at_least(std::string_view version, int major, int minor, int micro) noexcept {
    std::array<int, 3> parts{};
    const char* at = version.data();
    const char* end = version.data() + version.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto [next, error] = std::from_chars(at, end, parts[i]);
        if (error != std::errc{}) return false;
        at = next;
        if (i + 1 < parts.size()) {
            if (at == end || *at != '.') return false;
            ++at;
        }
    }
    return parts >= std::array<int, 3>{major, minor, micro};
}

}  // namespace capture::platform::pipewire
