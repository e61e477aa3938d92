#include "capture/pipeline.hpp"

#include <utility>

#include "capture/mic_capture.hpp"
#include "capture/system_capture.hpp"

namespace capture {

std::expected<CaptureHandle, std::string> start_capture_pipeline(
    platform::Platform platform, watchdog::WatchdogSender watchdog_tx) {
    return start_capture_pipeline(platform, std::move(watchdog_tx), PipelineOptions{});
}

std::expected<CaptureHandle, std::string> start_capture_pipeline(
    platform::Platform platform, watchdog::WatchdogSender watchdog_tx,
    const PipelineOptions& options) {
    // A local, so a failure releases the sender (closing the channel when it was the last one)
    // before the caller sees the error.
    watchdog::WatchdogSender tx = std::move(watchdog_tx);
    HealthCounter sck_last_callback_ms = make_health_counter();

    system::SckCapture sck_parts{SampleConsumer(), nullptr, make_health_counter()};
    if (options.system) {
        auto sck = system::start_sck_capture(platform.system_audio, sck_last_callback_ms,
                                             options.sys_device, options.delivery_clock);
        if (!sck) return std::unexpected(std::move(sck.error()));
        sck_parts = std::move(*sck);
    }
    auto* sck = &sck_parts;
    if (!options.mic) {
        return CaptureHandle{
            .sck_stream = std::move(sck->stream),
            .mic_stream = nullptr,
            .sck_consumer = std::move(sck->consumer),
            .mic_consumer = SampleConsumer(),
            .mic_sample_rate = 0,
            .sck_last_callback_ms = std::move(sck_last_callback_ms),
            .mic_dropped_samples = make_health_counter(),
            .sck_dropped_samples = std::move(sck->dropped_samples),
        };
    }

    auto mic = mic::start_mic_capture(platform.audio_host, std::move(tx), options.mic_device,
                                      options.delivery_clock);
    if (!mic) {
        // Bring system audio back down, in a fixed order, before reporting.
        sck->dropped_samples.reset();
        sck->consumer = SampleConsumer();
        sck->stream.reset();
        sck_last_callback_ms.reset();
        return std::unexpected(std::move(mic.error()));
    }

    return CaptureHandle{
        .sck_stream = std::move(sck->stream),
        .mic_stream = std::move(mic->stream),
        .sck_consumer = std::move(sck->consumer),
        .mic_consumer = std::move(mic->consumer),
        .mic_sample_rate = mic->sample_rate,
        .sck_last_callback_ms = std::move(sck_last_callback_ms),
        .mic_dropped_samples = std::move(mic->dropped_samples),
        .sck_dropped_samples = std::move(sck->dropped_samples),
    };
}

}  // namespace capture
