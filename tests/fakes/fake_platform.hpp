#pragma once

#include <memory>

#include "fakes/event_log.hpp"
#include "fakes/fake_audio_host.hpp"
#include "fakes/fake_system_audio.hpp"
#include "platform/platform.hpp"

namespace capture::fakes {

// Both fake layers on one event log.
struct FakePlatform {
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    FakeAudioHost mic{log};
    FakeSystemAudio system{log};

    platform::Platform platform() { return {mic, system}; }
};

}  // namespace capture::fakes
