#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/backend_choice.hpp"
#include "platform/pipewire/audio_host.hpp"
#include "platform/pipewire/core.hpp"
#include "platform/pipewire/system_audio.hpp"
#include "platform/platform.hpp"
#include "platform/pulse/audio_host.hpp"
#include "platform/pulse/system_audio_backend.hpp"

namespace capture::platform {

namespace {

// The native PipeWire backend is taken only when asked for (--backend, or CAPTURE_BACKEND in the
// environment, which library users and capture_test read here too) until its end-to-end set has
// shown itself steady over repeated whole runs; PipeWire's pulse server serves the PulseAudio
// backend on every PipeWire desktop meanwhile. A request for PipeWire with no daemon answering
// still falls back to PulseAudio.
constexpr std::chrono::milliseconds kProbeTimeout{1000};

bool use_pipewire() {
    std::string requested = requested_backend();
    if (requested.empty()) {
        const char* variable = std::getenv("CAPTURE_BACKEND");
        if (variable != nullptr) requested = variable;
    }
    if (requested != "pipewire") return false;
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
