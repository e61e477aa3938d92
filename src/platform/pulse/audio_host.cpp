#include "platform/pulse/audio_host.hpp"

#include <utility>

#include "platform/device_choice.hpp"
#include "platform/device_errors.hpp"
#include "platform/pulse/device_error_texts.hpp"
#include "platform/pulse/record_stream.hpp"
#include "platform/pulse/sample_formats.hpp"
#include "platform/pulse/server_queries.hpp"

namespace capture::platform::pulse {

namespace {

// Owns a stream that was opened corked, which is PulseAudio's word for paused. No audio is
// delivered until play() uncorks it; a refusal comes back as display text for the Play step.
class PulseInputStream final : public InputStream {
  public:
    explicit PulseInputStream(std::unique_ptr<RecordStream> stream) : stream_(std::move(stream)) {}

    std::expected<void, std::string> play() override {
        auto uncorked = stream_->uncork();
        if (!uncorked)
            return std::unexpected(device_error_text(DeviceStep::Play, uncorked.error()));
        return {};
    }

  private:
    std::unique_ptr<RecordStream> stream_;
};

// A listener of the server's change events, removed on release.
class ServerWatch final : public Subscription {
  public:
    ServerWatch(std::shared_ptr<Connection> connection, std::uint64_t key)
        : connection_(std::move(connection)), key_(key) {}
    // The listener is removed under the mainloop lock. The members are destroyed only after this
    // body, so the connection is still there for both the removal and the unlocking.
    ~ServerWatch() override {
        MainloopLock lock(*connection_);
        connection_->remove_server_listener(key_);
    }

  private:
    std::shared_ptr<Connection> connection_;
    std::uint64_t key_;
};

}  // namespace

// Null means that there is no connection or that the listener was not accepted; the caller then
// hears of no changes. On success the returned object must be kept, because releasing it removes
// the listener.
std::unique_ptr<Subscription> PulseAudioHost::watch_default_input(std::function<void()> changed) {
    auto connection = Connection::shared();
    if (!connection) return nullptr;
    std::optional<std::uint64_t> key;
    {
        MainloopLock lock(**connection);
        key = (*connection)->add_server_listener(std::move(changed));
    }
    if (!key) return nullptr;
    // The lock's scope has ended before the connection is moved into the watch, whose destructor
    // takes the lock again.
    return std::make_unique<ServerWatch>(std::move(*connection), *key);
}

std::unique_ptr<InputDevice> PulseAudioHost::default_input_device() {
    auto connection = Connection::shared();
    if (!connection) return nullptr;
    std::string source;
    {
        MainloopLock lock(**connection);
        auto defaults = query_server_defaults(**connection);
        if (!defaults || defaults->default_source.empty()) return nullptr;
        // The server may name a default it no longer has, and one with no microphone names the
        // monitor of its output: recording that as the microphone would put the system audio in
        // both tracks.
        auto details = query_source(**connection, defaults->default_source);
        if (!details || details->is_monitor) return nullptr;
        source = std::move(defaults->default_source);
    }
    return std::make_unique<PulseInputDevice>(std::move(*connection), std::move(source));
}

std::expected<std::vector<DeviceInfo>, std::string> PulseAudioHost::input_devices() {
    auto connection = Connection::shared();
    if (!connection) return std::unexpected(std::move(connection.error()));
    MainloopLock lock(**connection);
    auto defaults = query_server_defaults(**connection);
    if (!defaults)
        return std::unexpected("PulseAudio server info query failed: " +
                               error_text(defaults.error()));
    auto sources = list_sources(**connection);
    if (!sources)
        return std::unexpected("PulseAudio source list query failed: " +
                               error_text(sources.error()));
    std::vector<DeviceInfo> devices;
    for (const auto& source : *sources) {
        if (source.is_monitor) continue;
        devices.push_back(device_info(source, source.name == defaults->default_source));
    }
    return devices;
}

std::unique_ptr<InputDevice> PulseAudioHost::input_device(const std::string& wanted) {
    auto connection = Connection::shared();
    if (!connection) return nullptr;
    std::string source = wanted;
    {
        MainloopLock lock(**connection);
        // The source's own name (a monitor's too) first; otherwise whatever the listing shows.
        if (!query_source(**connection, source)) {
            auto sources = list_sources(**connection);
            if (!sources) return nullptr;
            std::vector<DeviceInfo> listed;
            for (const auto& entry : *sources) {
                if (!entry.is_monitor) listed.push_back(device_info(entry, false));
            }
            const auto chosen = choose_device(listed, wanted);
            if (!chosen) return nullptr;
            source = listed[*chosen].name;
        }
    }
    return std::make_unique<PulseInputDevice>(std::move(*connection), std::move(source));
}

PulseInputDevice::PulseInputDevice(std::shared_ptr<Connection> connection, std::string source_name)
    : connection_(std::move(connection)), source_name_(std::move(source_name)) {}

// Asks the server on each call, so a source whose format has changed is reported as it is now. A
// sample format without a counterpart in SampleFormat gives the stream-type error.
std::expected<InputConfig, std::string> PulseInputDevice::default_input_config() {
    MainloopLock lock(*connection_);
    auto details = query_source(*connection_, source_name_);
    if (!details) return std::unexpected(device_error_text(DeviceStep::Config, details.error()));
    const auto format = device_sample_format(details->sample_spec.format);
    if (!format) return std::unexpected(std::string(device_errors::kStreamTypeNotSupported));
    return InputConfig{details->sample_spec.rate,
                       static_cast<std::uint16_t>(details->sample_spec.channels), *format};
}

template <class Sample>
std::expected<std::unique_ptr<InputStream>, std::string> PulseInputDevice::build(
    const StreamConfig& config, SampleFormat format, DataCallback<Sample> data,
    ErrorCallback error) {
    SourceDetails details;
    {
        MainloopLock lock(*connection_);
        auto found = query_source(*connection_, source_name_);
        if (!found) return std::unexpected(device_error_text(DeviceStep::Build, found.error()));
        details = *found;
    }
    // The stream is opened with the source's own sample format or not at all: the server is
    // never asked to convert.
    const bool matches = device_sample_format(details.sample_spec.format) == format &&
                         pa_sample_size(&details.sample_spec) == sizeof(Sample) &&
                         details.sample_spec.rate == config.sample_rate &&
                         details.sample_spec.channels == config.channels;
    if (!matches) return std::unexpected(std::string(device_errors::kStreamConfigNotSupported));

    RecordStreamSetup setup;
    setup.stream_name = "microphone";
    setup.sample_spec = details.sample_spec;
    setup.channel_map = &details.channel_map;
    setup.device = source_name_;
    setup.start_corked = true;
    setup.on_frames = [data = std::move(data)](std::span<const std::byte> frames,
                                               const DeliveryTimeInfo& timing) {
        data(std::span<const Sample>(reinterpret_cast<const Sample*>(frames.data()),
                                     frames.size() / sizeof(Sample)),
             timing);
    };
    setup.on_failure = [error = std::move(error)](int code) {
        error(device_error_text(DeviceStep::Stream, code));
    };
    auto stream = RecordStream::open(connection_, std::move(setup));
    if (!stream) return std::unexpected(device_error_text(DeviceStep::Build, stream.error()));
    return std::make_unique<PulseInputStream>(std::move(*stream));
}

// The three builders differ only in the sample type and its matching SampleFormat. None converts:
// a float request on a 16-bit source is refused in build().
std::expected<std::unique_ptr<InputStream>, std::string> PulseInputDevice::build_input_stream_f32(
    const StreamConfig& config, DataCallback<float> data, ErrorCallback error) {
    return build<float>(config, SampleFormat::F32, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<InputStream>, std::string> PulseInputDevice::build_input_stream_i16(
    const StreamConfig& config, DataCallback<std::int16_t> data, ErrorCallback error) {
    return build<std::int16_t>(config, SampleFormat::I16, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<InputStream>, std::string> PulseInputDevice::build_input_stream_u16(
    const StreamConfig& config, DataCallback<std::uint16_t> data, ErrorCallback error) {
    return build<std::uint16_t>(config, SampleFormat::U16, std::move(data), std::move(error));
}

}  // namespace capture::platform::pulse
