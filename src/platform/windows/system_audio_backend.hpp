#pragma once

// System audio on WASAPI: loopback capture of the default render endpoint, i.e. everything the
// machine plays, as 48 kHz two-channel float (the audio engine converts from the mix format).
// When the user picks another default output, the capture moves to it. A chosen render endpoint
// (start_on) is captured alone and never left.

#include <chrono>

#include "platform/system_audio.hpp"
#include "platform/windows/endpoints.hpp"

namespace capture::platform::windows {

struct LoopbackTiming {
    // Longest wait for the engine's event: loopback streams of older systems never signal it.
    std::chrono::milliseconds max_wait{10};
    // Nothing playing gives no packets at all; a spell this long is reported, not waited out.
    std::chrono::milliseconds stall_after{2000};
};

class WasapiSystemAudio final : public SystemAudioBackend {
  public:
    explicit WasapiSystemAudio(EnumeratorFactory enumerator = system_enumerator(),
                               LoopbackTiming timing = {});
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start(
        std::unique_ptr<AudioSink> sink) override;
    // The active render endpoints under their friendly names (endpoint_list.hpp).
    std::expected<std::vector<DeviceInfo>, std::string> output_devices() override;
    bool chooses_outputs() const override { return true; }
    // Loopback capture of the render endpoint of that id or listed name; an empty name is the
    // default, followed as it changes.
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_on(
        const std::string& device, std::unique_ptr<AudioSink> sink) override;
    // start_on; the default is followed only when `follow.follow` asks, and each move is told to
    // `follow.on_change` (or printed). Reconnecting after a stream error is not done here.
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_following(
        const std::string& device, std::unique_ptr<AudioSink> sink, FollowOptions follow) override;

  private:
    EnumeratorFactory enumerator_;
    LoopbackTiming timing_;
};

}  // namespace capture::platform::windows
