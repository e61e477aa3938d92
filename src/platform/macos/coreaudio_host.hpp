#pragma once

// The audio input device layer on CoreAudio: the system's default input device, or one chosen by
// name or unique id, read through the HAL, captured with an input HAL audio unit
// (auhal_input_stream.hpp).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_input.hpp"
#include "platform/macos/portable/input_watch_hub.hpp"

namespace capture::platform::macos {

class CoreAudioHost final : public AudioHost {
  public:
    std::string_view short_name() const override { return "coreaudio"; }
    // Any thread; waits only inside CoreAudio.
    std::unique_ptr<InputDevice> default_input_device() override;
    // The same; the name is a device's name or its UID.
    std::expected<std::vector<DeviceInfo>, std::string> input_devices() override;
    std::unique_ptr<InputDevice> input_device(const std::string& name) override;
    // Listeners of kAudioHardwarePropertyDefaultInputDevice and of the device list, on a serial
    // queue of their own. While it is held, a stream opened as the default input leaves the
    // default's moving to the watcher; before each call of `changed` every open stream looks at
    // its device, so a device that went away has been reported lost first.
    std::unique_ptr<Subscription> watch_default_input(std::function<void()> changed) override;

  private:
    const std::shared_ptr<coreaudio::InputWatchHub> hub_ =
        std::make_shared<coreaudio::InputWatchHub>();
};

}  // namespace capture::platform::macos
