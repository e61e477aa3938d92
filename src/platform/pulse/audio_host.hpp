#pragma once

// The audio input device layer on the sound server: the default source, opened with its own
// sample format so the server converts nothing.

#include <memory>
#include <string>
#include <string_view>

#include "platform/audio_input.hpp"
#include "platform/pulse/connection.hpp"

namespace capture::platform::pulse {

class PulseAudioHost final : public AudioHost {
  public:
    std::string_view short_name() const override { return "pulse"; }
    // Connects to the server (bounded) and names its default source; null when the server cannot
    // be reached, has no default source, or its default source is a sink's monitor.
    std::unique_ptr<InputDevice> default_input_device() override;
    // The server's sources that are not monitors of a sink.
    std::expected<std::vector<DeviceInfo>, std::string> input_devices() override;
    std::unique_ptr<InputDevice> input_device(const std::string& name) override;
    // Server change events (its default source among them) on the process's connection.
    std::unique_ptr<Subscription> watch_default_input(std::function<void()> changed) override;
    // The process's connection, while any stream or device still holds it, is no longer ready.
    bool server_gone() override { return Connection::shared_lost(); }
};

class PulseInputDevice final : public InputDevice {
  public:
    PulseInputDevice(std::shared_ptr<Connection> connection, std::string source_name);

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

    // The process's shared connection; a stream may outlive the device.
    std::shared_ptr<Connection> connection_;
    std::string source_name_;
};

}  // namespace capture::platform::pulse
