#pragma once

// The value of a `default` metadata entry (default.audio.sink, default.audio.source), which the
// session manager writes as a JSON object such as {"name":"alsa_output.pci-0000_00_1f.3"}.

#include <optional>
#include <string>
#include <string_view>

namespace capture::platform::pipewire {

// The string under "name" in the object `json`, with JSON's escapes resolved (\uXXXX to UTF-8,
// surrogate pairs joined). Nothing when `json` is not an object, has no string "name", or is
// malformed up to it; other members, of any type, are skipped.
std::optional<std::string> metadata_name(std::string_view json);

}  // namespace capture::platform::pipewire
