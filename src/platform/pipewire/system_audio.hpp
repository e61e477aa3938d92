#pragma once

// System audio on PipeWire: a capture stream on the default sink's monitor (stream.capture.sink),
// i.e. everything the machine plays, as 48 kHz two-channel float (the daemon converts). Following
// the default and reopening run on a keeper thread of their own, as in the pulse backend: opening
// a stream waits on the loop, so it cannot happen in the loop's callbacks.

#include "platform/system_audio.hpp"

namespace capture::platform::pipewire {

class PipeWireSystemAudio final : public OutputChoosingBackend {
  public:
    // The sink nodes; capturing one records its monitor.
    std::expected<std::vector<DeviceInfo>, std::string> output_devices() override;
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_following(
        const std::string& device, std::unique_ptr<AudioSink> sink, FollowOptions follow) override;
};

}  // namespace capture::platform::pipewire
