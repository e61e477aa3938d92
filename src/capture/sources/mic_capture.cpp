#include "capture/sources/mic_capture.hpp"

#include <utility>

namespace capture::mic {
namespace {

struct FoundMic {
    std::unique_ptr<platform::InputDevice> device;
    platform::InputConfig config;
};

std::expected<FoundMic, std::string> find_mic(platform::AudioHost& host,
                                              const std::string& device_name) {
    std::unique_ptr<platform::InputDevice> device =
        device_name.empty() ? host.default_input_device() : host.input_device(device_name);
    if (!device && device_name.empty()) {
        return std::unexpected("No default microphone input device found");
    }
    if (!device) return std::unexpected("No microphone input device named " + device_name);

    auto config = device->default_input_config();
    if (!config)
        return std::unexpected("Failed to get default mic input config: " + config.error());
    // A rate of 0 would make a ring with no room, 0 channels no whole frames (and a division by
    // zero); neither can record anything.
    if (config->sample_rate == 0 || config->channels == 0) {
        return std::unexpected("Unusable default mic input config: sample rate " +
                               std::to_string(config->sample_rate) + " Hz, " +
                               std::to_string(config->channels) + " channels");
    }
    return FoundMic{std::move(device), *config};
}

std::expected<std::unique_ptr<platform::InputStream>, std::string> build_and_play(
    FoundMic& found, StreamParts parts) {
    const platform::StreamConfig stream_config{found.config.sample_rate, found.config.channels};
    BuildResult built;
    switch (found.config.format) {
        case platform::SampleFormat::F32:
            built = build_f32_stream(*found.device, stream_config, std::move(parts));
            if (!built)
                return std::unexpected("Failed to build f32 mic input stream: " + built.error());
            break;
        case platform::SampleFormat::I16:
            built = build_i16_stream(*found.device, stream_config, std::move(parts));
            if (!built)
                return std::unexpected("Failed to build i16 mic input stream: " + built.error());
            break;
        case platform::SampleFormat::U16:
            built = build_u16_stream(*found.device, stream_config, std::move(parts));
            if (!built)
                return std::unexpected("Failed to build u16 mic input stream: " + built.error());
            break;
        default:
            return std::unexpected("Unsupported microphone sample format: " +
                                   std::string(platform::sample_format_name(found.config.format)));
    }
    std::unique_ptr<platform::InputStream> stream = std::move(*built);
    if (auto played = stream->play(); !played) {
        // Releasing the only reference stops the stream and frees both callbacks.
        return std::unexpected("Failed to start mic stream: " + played.error());
    }
    return stream;
}

}  // namespace

std::expected<MicCapture, std::string> start_mic_capture(platform::AudioHost& host,
                                                         watchdog::WatchdogSender watchdog_tx,
                                                         const std::string& device_name,
                                                         std::function<void()> on_error,
                                                         DeliveryClock clock) {
    // Held as a local so that every early return releases it before the caller sees the result.
    watchdog::WatchdogSender tx = std::move(watchdog_tx);

    auto found = find_mic(host, device_name);
    if (!found) return std::unexpected(std::move(found.error()));

    auto [producer, consumer] =
        make_sample_ring(std::size_t{found->config.sample_rate} * kMicRingSeconds);
    auto shared_producer = std::make_shared<SampleProducer>(std::move(producer));
    HealthCounter dropped_samples = make_health_counter();

    StreamParts parts{shared_producer,
                      dropped_samples,
                      std::move(tx),
                      std::string(host.short_name()),
                      clock,
                      std::move(on_error),
                      0,
                      nullptr,
                      nullptr};
    auto stream = build_and_play(*found, std::move(parts));
    if (!stream) return std::unexpected(std::move(stream.error()));
    return MicCapture{std::shared_ptr<platform::InputStream>(std::move(*stream)),
                      std::move(consumer), found->config.sample_rate, std::move(dropped_samples),
                      std::move(shared_producer)};
}

std::expected<ReopenedStream, ReopenError> reopen_mic_stream(
    platform::AudioHost& host, const std::string& device_name, StreamParts parts,
    const std::function<void(std::uint32_t rate)>& before_play) {
    auto found = find_mic(host, device_name);
    if (!found) return std::unexpected(ReopenError{std::move(found.error())});
    const std::uint32_t rate = found->config.sample_rate;
    parts.announce_rate = rate;
    if (before_play) before_play(rate);
    auto stream = build_and_play(*found, std::move(parts));
    if (!stream) return std::unexpected(ReopenError{std::move(stream.error())});
    return ReopenedStream{std::move(*stream), rate};
}

}  // namespace capture::mic
