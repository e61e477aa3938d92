#pragma once

// The audio input device layer on WASAPI: the default capture endpoint in shared mode, opened
// with its own mix format so the audio engine converts nothing.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/audio_input.hpp"
#include "platform/windows/com_runtime.hpp"
#include "platform/windows/endpoints.hpp"

namespace capture::platform::windows {

class WasapiAudioHost final : public AudioHost {
  public:
    explicit WasapiAudioHost(EnumeratorFactory enumerator = system_enumerator());
    std::string_view short_name() const override { return "wasapi"; }
    // The default capture endpoint (console role); null when there is none or COM is unusable.
    std::unique_ptr<InputDevice> default_input_device() override;
    // The active capture endpoints under their friendly names (endpoint_list.hpp).
    std::expected<std::vector<DeviceInfo>, std::string> input_devices() override;
    // The active capture endpoint of that id or listed name; null when there is none (unplugged
    // or disabled), so a follower waits for it to come back.
    std::unique_ptr<InputDevice> input_device(const std::string& name) override;
    // A change of the default capture endpoint (console role); null when the enumerator refuses
    // the registration.
    std::unique_ptr<Subscription> watch_default_input(std::function<void()> changed) override;

  private:
    EnumeratorFactory enumerator_;
};

class WasapiInputDevice final : public InputDevice {
  public:
    WasapiInputDevice(std::shared_ptr<MtaUsage> mta, ComPtr<IMMDevice> device);

    std::expected<InputConfig, std::string> default_input_config() override;
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_f32(
        const StreamConfig& config, DataCallback<float> data, ErrorCallback error) override;
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_i16(
        const StreamConfig& config, DataCallback<std::int16_t> data, ErrorCallback error) override;
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_u16(
        const StreamConfig& config, DataCallback<std::uint16_t> data, ErrorCallback error) override;

  private:
    template <class Sample>
    std::expected<std::unique_ptr<InputStream>, std::string> build(const StreamConfig& config,
                                                                   SampleFormat format,
                                                                   DataCallback<Sample> data,
                                                                   ErrorCallback error);

    // Declared first: the apartment outlives the COM pointer.
    std::shared_ptr<MtaUsage> mta_;
    ComPtr<IMMDevice> device_;
};

}  // namespace capture::platform::windows
