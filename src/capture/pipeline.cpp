#include "capture/pipeline.hpp"

#include <utility>

#include "capture/mic_capture.hpp"
#include "capture/system_capture.hpp"

namespace capture {

std::expected<CaptureHandle, std::string> start_capture_pipeline(
    platform::Platform platform, watchdog::WatchdogSender watchdog_tx) {
    // A local, so a failure releases the sender (closing the channel when it was the last one)
    // before the caller sees the error.
    watchdog::WatchdogSender tx = std::move(watchdog_tx);
    HealthCounter sck_last_callback_ms = make_health_counter();

    auto sck = system::start_sck_capture(platform.system_audio, sck_last_callback_ms);
    if (!sck) return std::unexpected(std::move(sck.error()));

    auto mic = mic::start_mic_capture(platform.audio_host, std::move(tx));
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
