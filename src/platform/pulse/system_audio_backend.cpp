#include "platform/pulse/system_audio_backend.hpp"

#include <utility>

#include "platform/pulse/default_sink_follower.hpp"
#include "platform/pulse/record_stream.hpp"
#include "platform/pulse/server_queries.hpp"
#include "util/console.hpp"

namespace capture::platform::pulse {

namespace {

class PulseSystemAudioStream final : public SystemAudioStream {
  public:
    // Members go in reverse order: the follower stops switching streams, then the record stream
    // goes, and the sink outlives both.
    std::unique_ptr<AudioSink> sink;
    // Replaced on the follower's thread only, while the follower lives.
    std::unique_ptr<RecordStream> stream;
    std::unique_ptr<DefaultSinkFollower> follower;
};

// The monitor stream, delivering to `target` (owned by the stream object, which outlives it).
std::expected<std::unique_ptr<RecordStream>, int> open_monitor(
    std::shared_ptr<Connection> connection, std::string monitor, AudioSink* target, bool corked) {
    RecordStreamSetup setup;
    setup.stream_name = "system audio";
    setup.sample_spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, kSystemAudioFormat.sample_rate,
                                       static_cast<std::uint8_t>(kSystemAudioFormat.channels)};
    setup.device = std::move(monitor);
    setup.start_corked = corked;
    // One fragment of the monitor: whole interleaved frames in the contract's format.
    setup.on_frames = [target](std::span<const std::byte> frames) {
        const AudioBuffer buffer{kSystemAudioFormat.channels,
                                 static_cast<std::uint32_t>(frames.size()), frames.data()};
        target->on_output(SystemAudioDelivery{std::span(&buffer, 1), ChannelLayout::Interleaved,
                                              kSystemAudioFormat});
    };
    // The stream object stays held after a failure; deliveries simply stop.
    setup.on_failure = [](int error) {
        print_line("pulse system-audio stream error: " + error_text(error));
    };
    return RecordStream::open(std::move(connection), std::move(setup));
}

std::string connect_failed(int error) {
    return connect_failed_text(error);
}

}  // namespace

std::expected<std::vector<DeviceInfo>, std::string> PulseSystemAudio::output_devices() {
    auto connection = Connection::shared();
    if (!connection) return std::unexpected(connect_failed(connection.error()));
    MainloopLock lock(**connection);
    auto defaults = query_server_defaults(**connection);
    if (!defaults) {
        return std::unexpected("PulseAudio server info query failed: " +
                               error_text(defaults.error()));
    }
    auto sinks = list_sinks(**connection);
    if (!sinks) {
        return std::unexpected("PulseAudio sink list query failed: " + error_text(sinks.error()));
    }
    std::vector<DeviceInfo> devices;
    for (const auto& sink : *sinks) {
        devices.push_back(device_info(sink, sink.name == defaults->default_sink));
    }
    return devices;
}

std::expected<std::unique_ptr<SystemAudioStream>, std::string> PulseSystemAudio::start(
    std::unique_ptr<AudioSink> sink) {
    return start_on({}, std::move(sink));
}

std::expected<std::unique_ptr<SystemAudioStream>, std::string> PulseSystemAudio::start_on(
    const std::string& device, std::unique_ptr<AudioSink> sink) {
    auto connection = Connection::shared();
    if (!connection) return std::unexpected(connect_failed(connection.error()));

    std::string monitor;
    std::string default_sink;
    if (!device.empty()) {
        MainloopLock lock(**connection);
        auto found = query_sink_monitor(**connection, device);
        if (!found) {
            if (found.error() == PA_ERR_NOENTITY) {
                return std::unexpected("No output device named " + device);
            }
            return std::unexpected("PulseAudio sink info query failed: " +
                                   error_text(found.error()));
        }
        monitor = found->empty() ? device + ".monitor" : std::move(*found);
    } else {
        MainloopLock lock(**connection);
        auto defaults = query_server_defaults(**connection);
        if (!defaults) {
            return std::unexpected("PulseAudio server info query failed: " +
                                   error_text(defaults.error()));
        }
        if (defaults->default_sink.empty()) {
            return std::unexpected(std::string("No default sink found for system-audio capture"));
        }
        auto found = query_sink_monitor(**connection, defaults->default_sink);
        if (!found) {
            if (found.error() == PA_ERR_NOENTITY) {
                return std::unexpected(
                    std::string("No default sink found for system-audio capture"));
            }
            return std::unexpected("PulseAudio sink info query failed: " +
                                   error_text(found.error()));
        }
        monitor = found->empty() ? defaults->default_sink + ".monitor" : std::move(*found);
        default_sink = std::move(defaults->default_sink);
    }

    auto result = std::make_unique<PulseSystemAudioStream>();
    result->sink = std::move(sink);
    auto stream = open_monitor(*connection, std::move(monitor), result->sink.get(), false);
    if (!stream) {
        return std::unexpected("pa_stream_connect_record failed: " + error_text(stream.error()));
    }
    result->stream = std::move(*stream);

    // Everything the machine plays goes to the default sink: when the user moves the output
    // (a headset plugged in), the monitor of the sink they left hears nothing, so the stream
    // moves with the default. The new stream starts corked and runs only once the old one is
    // released, so the sink never hears two streams.
    // A sink the caller chose is recorded as chosen, never followed.
    if (!device.empty()) return result;
    PulseSystemAudioStream* owner = result.get();
    auto follower = DefaultSinkFollower::start(
        *connection, default_sink,
        [owner, connection = *connection](const std::string& sink_name,
                                          const std::string& monitor_name) {
            auto next = open_monitor(connection, monitor_name, owner->sink.get(), true);
            if (!next) return false;
            owner->stream = std::move(*next);
            if (!owner->stream->uncork()) return false;
            print_line("pulse system audio follows the default output: " + sink_name);
            return true;
        });
    // Without server events the stream stays on the sink it started with, as it would anyway.
    if (follower) result->follower = std::move(*follower);
    return result;
}

}  // namespace capture::platform::pulse
