#include <chrono>

#include "platform/backend_choice.hpp"
#include "platform/pipewire/audio_host.hpp"
#include "platform/pipewire/core.hpp"
#include "platform/pipewire/system_audio.hpp"
#include "platform/platform.hpp"
#include "platform/pulse/audio_host.hpp"
#include "platform/pulse/system_audio_backend.hpp"

namespace capture::platform {

namespace {

// A local daemon answers within milliseconds; one that takes longer is taken for absent.
constexpr std::chrono::milliseconds kProbeTimeout{1000};

bool use_pipewire() {
    return choose_linux_backend(requested_backend(), [] {
               return pipewire::Core::serves_audio(kProbeTimeout);
           }) == "pipewire";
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
