#include "platform/macos/coreaudio_host.hpp"
#include "platform/macos/sck_backend.hpp"
#include "platform/platform.hpp"

namespace capture::platform {

// CoreAudio for the microphone, ScreenCaptureKit for system audio. Both backends are stateless
// between streams, so one of each serves the whole program.
Platform default_platform() {
    static macos::CoreAudioHost audio_host;
    static macos::SckBackend system_audio;
    return Platform{audio_host, system_audio};
}

}  // namespace capture::platform
