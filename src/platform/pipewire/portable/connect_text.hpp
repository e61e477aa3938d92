#pragma once

#include <string>
#include <string_view>

namespace capture::platform::pipewire {

// The start failure when no PipeWire server answers: the failed step, the reason, and what to
// look at on Linux, e.g. "PipeWire connect failed: Connection refused; is a sound server
// (PulseAudio or PipeWire) running?".
std::string connect_failed_text(std::string_view reason);

}  // namespace capture::platform::pipewire
