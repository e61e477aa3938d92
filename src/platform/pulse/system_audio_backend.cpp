#include "platform/pulse/system_audio_backend.hpp"

#include <utility>

#include "platform/pulse/record_stream.hpp"
#include "platform/pulse/server_queries.hpp"
#include "util/console.hpp"

namespace capture::platform::pulse {

namespace {

class PulseSystemAudioStream final : public SystemAudioStream {
  public:
    // The sink outlives the record stream: members go in reverse order.
    std::unique_ptr<AudioSink> sink;
    std::unique_ptr<RecordStream> stream;
};

std::string connect_failed(int error) {
    return "PulseAudio connect failed — ensure a sound server is running: " + error_text(error);
}

}  // namespace

std::expected<std::unique_ptr<SystemAudioStream>, std::string> PulseSystemAudio::start(
    std::unique_ptr<AudioSink> sink) {
    auto connection = Connection::shared();
    if (!connection) return std::unexpected(connect_failed(connection.error()));

    std::string monitor;
    {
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
    }

    auto result = std::make_unique<PulseSystemAudioStream>();
    result->sink = std::move(sink);
    AudioSink* target = result->sink.get();

    RecordStreamSetup setup;
    setup.stream_name = "system audio";
    setup.sample_spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, kSystemAudioFormat.sample_rate,
                                       static_cast<std::uint8_t>(kSystemAudioFormat.channels)};
    setup.device = std::move(monitor);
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
    auto stream = RecordStream::open(std::move(*connection), std::move(setup));
    if (!stream) {
        return std::unexpected("pa_stream_connect_record failed: " + error_text(stream.error()));
    }
    result->stream = std::move(*stream);
    return result;
}

}  // namespace capture::platform::pulse
