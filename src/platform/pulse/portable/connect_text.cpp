#include "platform/pulse/portable/connect_text.hpp"

namespace capture::platform::pulse {

std::string connect_failed_text(std::string_view reason) {
    return "PulseAudio connect failed: " + std::string(reason) +
           "; is a sound server (PulseAudio or PipeWire) running?";
}

}  // namespace capture::platform::pulse
