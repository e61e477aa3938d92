#include "platform/macos/portable/sck_start.hpp"

#include <algorithm>

namespace capture::system {

std::optional<std::size_t> chosen_display(std::span<const std::uint32_t> displays,
                                          std::optional<std::uint32_t> previous) {
    if (displays.empty()) return std::nullopt;
    if (previous) {
        const auto kept = std::find(displays.begin(), displays.end(), *previous);
        if (kept != displays.end()) return static_cast<std::size_t>(kept - displays.begin());
    }
    return 0;
}

std::string_view screen_recording_setting(std::int64_t macos_major) {
    // macOS 15 renamed the switch when it gave system audio capture a permission of its own.
    if (macos_major >= 15) {
        return "System Settings > Privacy & Security > Screen & System Audio Recording";
    }
    return "System Settings > Privacy & Security > Screen Recording";
}

std::optional<std::string> screen_access_refusal(ScreenAccess& access, std::int64_t macos_major) {
    if (access.preflight()) return std::nullopt;
    access.request();
    return "screen recording access is not granted: allow it for this program (or the terminal "
           "that runs it) in " +
           std::string(screen_recording_setting(macos_major)) +
           ", then quit and reopen the terminal and start again";
}

}  // namespace capture::system
