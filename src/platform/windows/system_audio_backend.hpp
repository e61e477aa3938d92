#pragma once

// System audio on WASAPI: loopback capture of the default render endpoint, i.e. everything the
// machine plays, as 48 kHz two-channel float (the audio engine converts from the mix format).
// When the user picks another default output, the capture moves to it. A chosen render endpoint
// (start_on) is captured alone and never left. Asked to, a stream that fails or stops delivering
// is opened again (loopback_keeper.hpp).

#include "platform/system_audio.hpp"
#include "platform/windows/endpoints.hpp"
#include "platform/windows/loopback_stream.hpp"

namespace capture::platform::windows {

class WasapiSystemAudio final : public OutputChoosingBackend {
  public:
    explicit WasapiSystemAudio(EnumeratorFactory enumerator = system_enumerator(),
                               LoopbackTiming timing = {});
    // The active render endpoints under their friendly names (endpoint_list.hpp).
    std::expected<std::vector<DeviceInfo>, std::string> output_devices() override;
    // Loopback capture of the render endpoint of that id or listed name, or of the default for an
    // empty name; the default is followed only when `follow.follow` asks, a failed or stalled
    // stream reopened only when `follow.reconnect` does, and each move or reopen is told to
    // `follow.on_change` (or printed).
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_following(
        const std::string& device, std::unique_ptr<AudioSink> sink, FollowOptions follow) override;

  private:
    EnumeratorFactory enumerator_;
    LoopbackTiming timing_;
};

}  // namespace capture::platform::windows
