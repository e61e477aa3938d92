#pragma once

// The audio input device layer on PipeWire: the default source node (the `default` metadata's
// default.audio.source) or a named one, opened in its own sample format and channels at the
// graph's rate.

#include <memory>
#include <string>
#include <string_view>

#include "platform/audio_input.hpp"
#include "platform/pipewire/core.hpp"

namespace capture::platform::pipewire {

class PipeWireAudioHost final : public AudioHost {
  public:
    std::string_view short_name() const override { return "pipewire"; }
    // Null when the daemon cannot be reached or names no default source node.
    std::unique_ptr<InputDevice> default_input_device() override;
    // The source nodes (Audio/Source and its virtual kind).
    std::expected<std::vector<DeviceInfo>, std::string> input_devices() override;
    std::unique_ptr<InputDevice> input_device(const std::string& name) override;
    // Changes of the defaults and of the nodes, on the process's connection.
    std::unique_ptr<Subscription> watch_default_input(std::function<void()> changed) override;
    bool server_gone() override { return Core::shared_lost(); }
};

class PipeWireInputDevice final : public InputDevice {
  public:
    PipeWireInputDevice(std::shared_ptr<Core> core, std::string node_name);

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

    std::shared_ptr<Core> core_;
    std::string node_name_;
};

// The listing's view of a node in its format.
DeviceInfo device_info(const NodeEntry& node, const std::optional<NodeFormat>& format,
                       bool is_default);
// The SPA short name of a format ("S16LE"), or empty.
std::string spa_format_name(std::uint32_t spa_format);
// The SPA format of a short name, or SPA_AUDIO_FORMAT_UNKNOWN.
std::uint32_t spa_format_of(std::string_view name);

}  // namespace capture::platform::pipewire
