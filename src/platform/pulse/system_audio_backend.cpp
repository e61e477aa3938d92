#include "platform/pulse/system_audio_backend.hpp"

#include <utility>

#include "platform/device_choice.hpp"
#include "platform/pulse/record_stream.hpp"
#include "platform/pulse/server_queries.hpp"
#include "platform/pulse/system_stream_keeper.hpp"
#include "util/console.hpp"

namespace capture::platform::pulse {

namespace {

class PulseSystemAudioStream final : public SystemAudioStream {
  public:
    // Members go in reverse order: the keeper (or the plain stream) goes first, and the sink
    // outlives both.
    std::unique_ptr<AudioSink> sink;
    // A started stream has either this or the keeper set, not both.
    std::unique_ptr<RecordStream> stream;  // when the stream is kept as it started
    std::unique_ptr<SystemStreamKeeper> keeper;
};

}  // namespace

std::string PulseSystemAudio::sink_named(const std::string& wanted) {
    if (wanted.empty()) return wanted;
    auto listed = output_devices();
    if (!listed) return wanted;
    const auto chosen = choose_device(*listed, wanted);
    return chosen ? (*listed)[*chosen].name : wanted;
}

std::expected<std::vector<DeviceInfo>, std::string> PulseSystemAudio::output_devices() {
    auto connection = Connection::shared();
    if (!connection) return std::unexpected(std::move(connection.error()));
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

std::expected<std::unique_ptr<SystemAudioStream>, std::string> PulseSystemAudio::start_following(
    const std::string& wanted, std::unique_ptr<AudioSink> sink, FollowOptions follow) {
    auto connection = Connection::shared();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // From here on the chosen sink goes by its own name, whatever of the listing chose it.
    const std::string device = sink_named(wanted);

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
    // Everything the machine plays goes to the default sink: when the user moves the output
    // (a headset plugged in), the monitor of the sink they left hears nothing, so the stream
    // moves with the default. A sink the caller chose is recorded as chosen, never followed.
    const bool follow_default = device.empty() && follow.follow;
    if (!follow_default && !follow.reconnect) {
        RecordStreamSetup plain =
            monitor_stream_setup(std::move(monitor), result->sink.get(), false);
        if (follow.on_lost) {
            plain.on_failure = [print = std::move(plain.on_failure),
                                lost = std::move(follow.on_lost)](int error) {
                print(error);
                lost();
            };
        }
        auto stream = RecordStream::open(*connection, std::move(plain));
        if (!stream) {
            return std::unexpected("pa_stream_connect_record failed: " +
                                   error_text(stream.error()));
        }
        result->stream = std::move(*stream);
        return result;
    }
    SystemStreamKeeper::Setup setup;
    setup.connection = *connection;
    setup.chosen_sink = device;
    setup.sink = device.empty() ? std::move(default_sink) : device;
    setup.monitor = std::move(monitor);
    setup.target = result->sink.get();
    setup.follow_default = follow_default;
    setup.reconnect = follow.reconnect;
    setup.on_change = std::move(follow.on_change);
    setup.on_reopening = std::move(follow.on_reopening);
    setup.on_lost = std::move(follow.on_lost);
    auto keeper = SystemStreamKeeper::start(std::move(setup));
    if (!keeper) {
        return std::unexpected("pa_stream_connect_record failed: " + error_text(keeper.error()));
    }
    result->keeper = std::move(*keeper);
    return result;
}

}  // namespace capture::platform::pulse
