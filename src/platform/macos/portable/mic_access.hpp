#pragma once

// The microphone authorisation check before a device is opened. Without it, CoreAudio records
// silence from a program that may not use the microphone and reports no error at all.

#include <chrono>
#include <optional>
#include <string>

namespace capture::platform {

// AVFoundation's authorisation states for audio capture.
enum class MicAccess { NotDetermined, Restricted, Denied, Authorized };

// How long the start waits for a person to answer the system's access prompt.
inline constexpr std::chrono::seconds kMicAccessAnswerTimeout{60};

// None when capture may go on (authorised); otherwise the device layer's display text saying
// where access is granted. NotDetermined means the prompt was not answered.
std::optional<std::string> mic_access_error(MicAccess access);

// The display text when the prompt got no answer in time.
std::string mic_access_timeout_error();

}  // namespace capture::platform
