#pragma once

// Which of its backends a platform with more than one (Linux: PipeWire and PulseAudio) uses. A
// default_platform() that chooses at run time reads the request once, on its first call; the
// recorder makes it (--backend, CAPTURE_BACKEND) before that, capture_test never does.

#include <string>
#include <string_view>

namespace capture::platform {

// Asks for the backend named `name` ("pulse", "pipewire"); empty: the platform's own choice.
// Before the first default_platform() call. A platform with one backend ignores it.
void request_backend(std::string name);
// The request, or empty.
const std::string& requested_backend() noexcept;

}  // namespace capture::platform
