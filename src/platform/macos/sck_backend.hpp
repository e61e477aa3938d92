#pragma once

// The system-audio layer on ScreenCaptureKit: the first display's audio, 48 kHz stereo float,
// delivered on a serial queue of its own.

#include <expected>
#include <memory>
#include <string>

#include "platform/macos/coreaudio_devices.hpp"
#include "platform/system_audio.hpp"

namespace capture::platform::macos {

class SckBackend final : public SystemAudioBackend {
  public:
    // The calling thread; blocks on two ScreenCaptureKit completions, each for at most 10 s.
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start(
        std::unique_ptr<AudioSink> sink) override;
    // The HAL's outputs, for the listing only: what is captured is everything the machine plays,
    // whichever output plays it, so start_on() chooses none.
    std::expected<std::vector<DeviceInfo>, std::string> output_devices() override {
        return listed_hal_devices(coreaudio::Side::Output);
    }
    // With `reconnect`, a stream that ScreenCaptureKit stops (didStopWithError) is started again
    // with the reopen backoff. It hears everything the machine plays: there is no output to
    // follow or choose.
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_following(
        const std::string& device, std::unique_ptr<AudioSink> sink, FollowOptions follow) override;
};

}  // namespace capture::platform::macos
