#include "capture/mic_capture.hpp"

#include <utility>

#include "capture/mic_stream.hpp"

namespace capture::mic {

std::expected<MicCapture, std::string> start_mic_capture(platform::AudioHost& host,
                                                         watchdog::WatchdogSender watchdog_tx,
                                                         const std::string& device_name,
                                                         DeliveryClock clock) {
    // Held as a local so that every early return releases it before the caller sees the result.
    watchdog::WatchdogSender tx = std::move(watchdog_tx);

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

    auto [producer, consumer] =
        make_sample_ring(std::size_t{config->sample_rate} * kMicRingSeconds);
    HealthCounter dropped_samples = make_health_counter();

    const platform::StreamConfig stream_config{config->sample_rate, config->channels};
    StreamParts parts{std::move(producer), dropped_samples, std::move(tx),
                      std::string(host.short_name()), clock};
    BuildResult built;
    switch (config->format) {
        case platform::SampleFormat::F32:
            built = build_f32_stream(*device, stream_config, std::move(parts));
            if (!built)
                return std::unexpected("Failed to build f32 mic input stream: " + built.error());
            break;
        case platform::SampleFormat::I16:
            built = build_i16_stream(*device, stream_config, std::move(parts));
            if (!built)
                return std::unexpected("Failed to build i16 mic input stream: " + built.error());
            break;
        case platform::SampleFormat::U16:
            built = build_u16_stream(*device, stream_config, std::move(parts));
            if (!built)
                return std::unexpected("Failed to build u16 mic input stream: " + built.error());
            break;
        default:
            return std::unexpected("Unsupported microphone sample format: " +
                                   std::string(platform::sample_format_name(config->format)));
    }

    std::shared_ptr<platform::InputStream> stream = std::move(*built);
    if (auto played = stream->play(); !played) {
        // Releasing the only reference stops the stream and frees both callbacks.
        return std::unexpected("Failed to start mic stream: " + played.error());
    }
    return MicCapture{std::move(stream), std::move(consumer), config->sample_rate,
                      std::move(dropped_samples)};
}

}  // namespace capture::mic
