/*
 * Builds the Windows audio host and system audio backend once, on the first call, for each
 * returned Platform.
 */
#include "platform/platform.hpp"
#include "platform/windows/audio_host.hpp"
#include "platform/windows/system_audio_backend.hpp"

namespace capture::platform {

Platform default_platform() {
    static windows::WasapiAudioHost host;
    static windows::WasapiSystemAudio system_audio;
    return Platform{host, system_audio};
}

}  // namespace capture::platform
