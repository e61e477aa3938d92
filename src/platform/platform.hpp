#pragma once

#include "platform/audio_input.hpp"
#include "platform/system_audio.hpp"

namespace capture::platform {

// The two platform layers a recording needs.
struct Platform {
    AudioHost& audio_host;
    SystemAudioBackend& system_audio;
};

// The real backends of the platform this program was built for (defined by the backend target).
Platform default_platform();

}  // namespace capture::platform
