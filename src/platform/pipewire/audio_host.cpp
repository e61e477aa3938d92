#include "platform/pipewire/audio_host.hpp"

#include <spa/param/audio/raw-types.h>

#include <bit>
#include <cstring>
#include <utility>

#include "platform/device_choice.hpp"
#include "platform/device_errors.hpp"
#include "platform/pipewire/capture_stream.hpp"
#include "platform/pipewire/device_error_texts.hpp"
#include "platform/pipewire/portable/formats.hpp"

namespace capture::platform::pipewire {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

class PipeWireInputStream final : public InputStream {
  public:
    explicit PipeWireInputStream(std::unique_ptr<CaptureStream> stream)
        : stream_(std::move(stream)) {}

    std::expected<void, std::string> play() override {
        auto active = stream_->activate();
        if (!active) {
            return std::unexpected(device_error_text(DeviceStep::Play, false, active.error()));
        }
        return {};
    }

  private:
    std::unique_ptr<CaptureStream> stream_;
};

// A listener of the connection's changes, removed on release.
class CoreWatch final : public Subscription {
  public:
    CoreWatch(std::shared_ptr<Core> core, std::uint64_t key) : core_(std::move(core)), key_(key) {}
    ~CoreWatch() override {
        LoopLock lock(*core_);
        core_->remove_listener(key_);
    }

  private:
    std::shared_ptr<Core> core_;
    std::uint64_t key_;
};

// What the stream asks for: the node's own sample type and channels, in this machine's byte
// order, at the graph's rate. The node's adapter already converts the device to the graph's rate;
// a stream at the device's own rate had PipeWire resample it back in this process before the
// library's converter resampled it again (14% of the recording's CPU at a 44.1 kHz microphone).
std::optional<std::pair<SampleFormat, spa_audio_info_raw>> stream_format(const NodeFormat& node,
                                                                         std::uint32_t rate) {
    const auto choice = stream_format_for(spa_format_name(node.spa_format), kLittleEndian);
    if (!choice) return std::nullopt;
    spa_audio_info_raw info = node.raw;
    info.format = static_cast<spa_audio_format>(spa_format_of(choice->request));
    info.rate = rate;
    info.channels = node.channels;
    return std::pair{choice->format, info};
}

}  // namespace

std::string spa_format_name(std::uint32_t spa_format) {
    for (const spa_type_info* info = spa_type_audio_format; info->name != nullptr; ++info) {
        if (info->type != spa_format) continue;
        const char* colon = std::strrchr(info->name, ':');
        return colon != nullptr ? colon + 1 : info->name;
    }
    return {};
}

std::uint32_t spa_format_of(std::string_view name) {
    for (const spa_type_info* info = spa_type_audio_format; info->name != nullptr; ++info) {
        const char* colon = std::strrchr(info->name, ':');
        if (name == (colon != nullptr ? colon + 1 : info->name)) return info->type;
    }
    return SPA_AUDIO_FORMAT_UNKNOWN;
}

DeviceInfo device_info(const NodeEntry& node, const std::optional<NodeFormat>& format,
                       bool is_default) {
    DeviceInfo info;
    info.name = node.name;
    info.description = node.description;
    if (format) {
        info.sample_rate = format->rate;
        info.channels = static_cast<std::uint16_t>(format->channels);
        info.format = spa_format_name(format->spa_format);
    }
    info.is_default = is_default;
    return info;
}

std::unique_ptr<Subscription> PipeWireAudioHost::watch_default_input(
    std::function<void()> changed) {
    auto core = Core::shared();
    if (!core) return nullptr;
    std::uint64_t key = 0;
    {
        LoopLock lock(**core);
        key = (*core)->add_listener(std::move(changed));
    }
    return std::make_unique<CoreWatch>(std::move(*core), key);
}

std::unique_ptr<InputDevice> PipeWireAudioHost::default_input_device() {
    auto core = Core::shared();
    if (!core) return nullptr;
    std::string source;
    {
        LoopLock lock(**core);
        source = (*core)->default_source();
        // The session manager may name a default it no longer has, or a node that is no
        // microphone (a sink, whose monitor would put the system audio in both tracks).
        const auto node = (*core)->node_named(source);
        if (source.empty() || !node || !is_source_class(node->media_class)) return nullptr;
    }
    return std::make_unique<PipeWireInputDevice>(std::move(*core), std::move(source));
}

std::expected<std::vector<DeviceInfo>, std::string> PipeWireAudioHost::input_devices() {
    auto core = Core::shared();
    if (!core) return std::unexpected(std::move(core.error()));
    LoopLock lock(**core);
    std::vector<DeviceInfo> devices;
    for (const auto& node : (*core)->nodes()) {
        if (!is_source_class(node.media_class)) continue;
        devices.push_back(device_info(node, (*core)->node_format(node.id),
                                      node.name == (*core)->default_source()));
    }
    return devices;
}

std::unique_ptr<InputDevice> PipeWireAudioHost::input_device(const std::string& wanted) {
    auto core = Core::shared();
    if (!core) return nullptr;
    std::string name;
    {
        LoopLock lock(**core);
        // Whatever the listing shows of a source: its node name, or its description.
        std::vector<DeviceInfo> listed;
        for (const auto& node : (*core)->nodes()) {
            if (is_source_class(node.media_class)) listed.push_back(device_info(node, {}, false));
        }
        const auto chosen = choose_device(listed, wanted);
        if (!chosen) return nullptr;
        name = listed[*chosen].name;
    }
    return std::make_unique<PipeWireInputDevice>(std::move(*core), std::move(name));
}

PipeWireInputDevice::PipeWireInputDevice(std::shared_ptr<Core> core, std::string node_name)
    : core_(std::move(core)), node_name_(std::move(node_name)) {}

std::expected<InputConfig, std::string> PipeWireInputDevice::default_input_config() {
    LoopLock lock(*core_);
    const auto node = core_->node_named(node_name_);
    if (!node) return std::unexpected(device_error_text(DeviceStep::Config, true, {}));
    const auto format = core_->node_format(node->id);
    if (!format) {
        if (core_->lost())
            return std::unexpected(
                device_error_text(DeviceStep::Config, false, "Connection terminated"));
        return std::unexpected(device_error_text(DeviceStep::Config, true, {}));
    }
    const auto chosen = stream_format(*format, core_->graph_rate());
    if (!chosen) return std::unexpected(std::string(device_errors::kStreamTypeNotSupported));
    return InputConfig{chosen->second.rate, static_cast<std::uint16_t>(format->channels),
                       chosen->first};
}

template <class Sample>
std::expected<std::unique_ptr<InputStream>, std::string> PipeWireInputDevice::build(
    const StreamConfig& config, SampleFormat format, DataCallback<Sample> data,
    ErrorCallback error) {
    std::optional<NodeFormat> node_format;
    std::uint32_t graph_rate = 0;
    {
        LoopLock lock(*core_);
        const auto node = core_->node_named(node_name_);
        if (!node) return std::unexpected(device_error_text(DeviceStep::Build, true, {}));
        node_format = core_->node_format(node->id);
        if (!node_format) return std::unexpected(device_error_text(DeviceStep::Build, true, {}));
        graph_rate = core_->graph_rate();
    }
    // The stream gets the node's own sample type or nothing: the library converts the samples,
    // not the daemon (beyond the byte order). The rate is the configuration's, the graph's as
    // default_input_config() gave it, or the node's own should the settings have changed since.
    const std::uint32_t rate =
        config.sample_rate == node_format->rate ? node_format->rate : graph_rate;
    const auto chosen = stream_format(*node_format, rate);
    const bool matches = chosen && chosen->first == format &&
                         spa_sample_bytes(chosen->second.format) == sizeof(Sample) &&
                         rate == config.sample_rate && node_format->channels == config.channels;
    if (!matches) return std::unexpected(std::string(device_errors::kStreamConfigNotSupported));

    CaptureStreamSetup setup;
    setup.stream_name = "microphone";
    setup.target = node_name_;
    setup.format = chosen->second;
    setup.start_inactive = true;
    setup.on_frames = [data = std::move(data)](std::span<const std::byte> frames,
                                               const DeliveryTimeInfo& timing) {
        if (frames.empty()) return;
        data(std::span<const Sample>(reinterpret_cast<const Sample*>(frames.data()),
                                     frames.size() / sizeof(Sample)),
             timing);
    };
    setup.on_failure = [error = std::move(error)](bool gone, const std::string& text) {
        error(device_error_text(DeviceStep::Stream, gone, text));
    };
    auto stream = CaptureStream::open(core_, std::move(setup));
    if (!stream)
        return std::unexpected(device_error_text(DeviceStep::Build, false, stream.error()));
    return std::make_unique<PipeWireInputStream>(std::move(*stream));
}

std::expected<std::unique_ptr<InputStream>, std::string>
PipeWireInputDevice::build_input_stream_f32(const StreamConfig& config, DataCallback<float> data,
                                            ErrorCallback error) {
    return build<float>(config, SampleFormat::F32, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<InputStream>, std::string>
PipeWireInputDevice::build_input_stream_i16(const StreamConfig& config,
                                            DataCallback<std::int16_t> data, ErrorCallback error) {
    return build<std::int16_t>(config, SampleFormat::I16, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<InputStream>, std::string>
PipeWireInputDevice::build_input_stream_u16(const StreamConfig& config,
                                            DataCallback<std::uint16_t> data, ErrorCallback error) {
    return build<std::uint16_t>(config, SampleFormat::U16, std::move(data), std::move(error));
}

}  // namespace capture::platform::pipewire
