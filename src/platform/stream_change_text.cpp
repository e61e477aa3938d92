#include "platform/stream_change_text.hpp"

namespace capture::platform {

std::string stream_change_text(std::string_view backend, const std::string& sink,
                               StreamChange why) {
    std::string text(backend);
    switch (why) {
        case StreamChange::default_changed:
            return text + " system audio follows the default output: " + sink;
        case StreamChange::stream_failed:
            return text + " system audio reconnected to " + sink + " after a stream error";
        case StreamChange::stalled:
            return text + " system audio reconnected to " + sink + " after it stopped delivering";
        case StreamChange::server_restarted:
            return text + " system audio reconnected to " + sink +
                   " after the sound server restarted";
    }
    return text + " system audio reconnected to " + sink;
}

}  // namespace capture::platform
