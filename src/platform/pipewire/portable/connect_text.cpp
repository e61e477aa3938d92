#include "platform/pipewire/portable/connect_text.hpp"

namespace capture::platform::pipewire {

std::string connect_failed_text(std::string_view reason) {
    return "PipeWire connect failed: " + std::string(reason) +
           "; is a sound server (PulseAudio or PipeWire) running?";
}

}  // namespace capture::platform::pipewire
