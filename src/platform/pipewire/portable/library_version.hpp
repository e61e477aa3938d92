#pragma once

#include <string_view>

namespace capture::platform::pipewire {

// Whether the library's version text ("0.3.65", "1.4.2") is at least major.minor.micro. Text
// that is no version reads as an old one.
bool version_at_least(std::string_view version, int major, int minor, int micro) noexcept;

}  // namespace capture::platform::pipewire
