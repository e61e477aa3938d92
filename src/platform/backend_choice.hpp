#pragma once

// Which of its backends a platform with more than one (Linux: PipeWire and PulseAudio) uses. A
// default_platform() that chooses at run time decides once, on its first call; the recorder
// makes its request (--backend, CAPTURE_BACKEND) before that, capture_test never does.

#include <functional>
#include <string>
#include <string_view>

namespace capture::platform {

// Asks for the backend named `name` ("pulse", "pipewire"); empty: the platform's own choice.
// Before the first default_platform() call. A platform with one backend ignores it.
void request_backend(std::string name);
// The request, or empty.
const std::string& requested_backend() noexcept;

// Linux's choice between its two backends: "pulse" when asked for, without asking PipeWire;
// otherwise (PipeWire asked for, or nothing) "pipewire" when `pipewire_serves_audio` says its
// daemon answers and manages audio, else "pulse", which also reaches PipeWire's pulse server.
std::string_view choose_linux_backend(std::string_view requested,
                                      const std::function<bool()>& pipewire_serves_audio);

}  // namespace capture::platform
