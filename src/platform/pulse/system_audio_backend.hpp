#pragma once

// System audio on the sound server: the monitor of the default sink, i.e. everything the machine
// plays, as 48 kHz two-channel float (the server converts).

#include "platform/system_audio.hpp"

namespace capture::platform::pulse {

class PulseSystemAudio final : public OutputChoosingBackend {
  public:
    // The server's sinks; capturing one records its monitor.
    std::expected<std::vector<DeviceInfo>, std::string> output_devices() override;
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_following(
        const std::string& device, std::unique_ptr<AudioSink> sink, FollowOptions follow) override;

  private:
    // The name of the sink `wanted` chooses in the listing; `wanted` itself when none does.
    std::string sink_named(const std::string& wanted);
};

}  // namespace capture::platform::pulse
