/*
 * Hands out a Platform built from two function-local statics, which are created once, on the first
 * call.
 */
#include "platform/platform.hpp"
#include "platform/pulse/audio_host.hpp"
#include "platform/pulse/system_audio_backend.hpp"

namespace capture::platform {

Platform default_platform() {
    static pulse::PulseAudioHost host;
    static pulse::PulseSystemAudio system_audio;
    return Platform{host, system_audio};
}

}  // namespace capture::platform
