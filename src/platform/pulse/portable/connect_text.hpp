#pragma once

#include <string>
#include <string_view>

namespace capture::platform::pulse {

// The start failure when no sound server answers: the failed step, libpulse's reason, and what
// to look at on Linux, e.g. "PulseAudio connect failed: Connection refused; is a sound server
// (PulseAudio or PipeWire) running?".
std::string connect_failed_text(std::string_view reason);

}  // namespace capture::platform::pulse
