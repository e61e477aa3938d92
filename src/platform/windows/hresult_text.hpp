#pragma once

// Texts for the system's HRESULT codes: the system's own message and the code in hex, and the
// device layer's display texts for the codes the microphone can meet.

#include <windows.h>

#include <string>

namespace capture::platform::windows {

// "<the system's message> (0x88890004)". The audio client's own codes have no system message;
// they are named by their symbol instead, e.g. "AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)".
std::string hresult_text(HRESULT hr);

// What microphone access being turned off in the system's privacy settings looks like.
std::string mic_access_denied_text(HRESULT hr);

// Where the error arose: a vanished device reads differently for play.
enum class DeviceStep { Config, Build, Play, Stream };

// The device layer's display text for a failure of `step`.
std::string device_error_text(DeviceStep step, HRESULT hr);

// Whether the code means the endpoint is gone (unplugged, disabled, its driver removed).
bool is_device_gone(HRESULT hr) noexcept;

}  // namespace capture::platform::windows
