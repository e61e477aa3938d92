#pragma once

// The recorder's check of --mic and --sys against the device list, before anything is opened.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/recorder.hpp"

namespace capture::app {

// A usage error when `wanted` chooses none of `known` (by name, id or a description only one of
// them has): what was asked for, and the names that would choose; nothing when it chooses one.
std::optional<std::string> device_choice_error(std::string_view option, std::string_view wanted,
                                               const std::vector<Device>& known);

}  // namespace capture::app
