#include "platform/backend_choice.hpp"
#include "platform/pipewire/audio_host.hpp"
#include "platform/pipewire/core.hpp"
#include "platform/pipewire/system_audio.hpp"
#include "platform/platform.hpp"
#include "platform/pulse/audio_host.hpp"
#include "platform/pulse/system_audio_backend.hpp"

namespace capture::platform {

namespace {

// A PipeWire daemon that is there answers its first round trip in milliseconds; one that takes
// longer is taken for absent, and PulseAudio (or pipewire-pulse) serves instead.
constexpr std::chrono::milliseconds kProbeTimeout{1000};

bool use_pipewire() {
    const std::string& requested = requested_backend();
    if (requested == "pipewire") return true;
    if (requested == "pulse") return false;
    return pipewire::Core::answers(kProbeTimeout);
}

}  // namespace

Platform default_platform() {
    // Chosen once: every layer of the process talks to the same server.
    static const bool pipewire = use_pipewire();
    if (pipewire) {
        static pipewire::PipeWireAudioHost host;
        static pipewire::PipeWireSystemAudio system_audio;
        return Platform{host, system_audio};
    }
    static pulse::PulseAudioHost host;
    static pulse::PulseSystemAudio system_audio;
    return Platform{host, system_audio};
}

}  // namespace capture::platform
