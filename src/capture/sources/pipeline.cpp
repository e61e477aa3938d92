#include "capture/sources/pipeline.hpp"

#include <system_error>
#include <utility>

#include "capture/sources/mic_capture.hpp"
#include "capture/sources/system_capture.hpp"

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

    auto gap_causes = std::make_shared<std::array<GapCauseNote, 2>>();

    system::SckCapture sck_parts{SampleConsumer(), nullptr, make_health_counter()};
    if (options.system) {
        platform::FollowOptions follow = options.system_follow;
        // The system track's next gap is explained before the reopened stream delivers.
        follow.on_reopening = [gap_causes, clock = options.delivery_clock,
                               also = std::move(follow.on_reopening)](platform::StreamChange why) {
            (*gap_causes)[1].note(why == platform::StreamChange::server_restarted
                                      ? GapCause::server_restart
                                  : why == platform::StreamChange::stalled ? GapCause::stalled
                                                                           : GapCause::device_gone,
                                  clock());
            if (also) also(why);
        };
        // Without reconnecting, a failed stream leaves the track silent to the end.
        follow.on_lost = [gap_causes, also = std::move(follow.on_lost)] {
            (*gap_causes)[1].note_end(GapCause::device_gone);
            if (also) also();
        };
        auto sck = system::start_sck_capture(platform.system_audio, sck_last_callback_ms,
                                             options.sys_device, std::move(follow),
                                             options.delivery_clock);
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
            .mic_follower = nullptr,
            .gap_causes = std::move(gap_causes),
        };
    }

    // The device the microphone starts on, when it is the default: a later default is followed
    // only when it is another device.
    std::string mic_device = options.mic_device;
    std::shared_ptr<mic::FollowSignals> signals;
    watchdog::WatchdogSender follower_tx;
    std::function<void()> on_mic_error;
    bool mic_listed = false;
    if (options.follow_mic) {
        signals = std::make_shared<mic::FollowSignals>();
        follower_tx = tx.clone();
        on_mic_error = [signals] { signals->stream_failed(0); };
        if (auto listed = platform.audio_host.input_devices()) {
            mic_listed = true;
            for (const auto& device : *listed) {
                if (device.is_default && mic_device.empty()) mic_device = device.name;
            }
        }
    } else {
        // Nothing reopens the stream: the silence after it to the end is the device's.
        on_mic_error = [gap_causes] { (*gap_causes)[0].note_end(GapCause::device_gone); };
    }
    auto mic = mic::start_mic_capture(platform.audio_host, std::move(tx), options.mic_device,
                                      std::move(on_mic_error), options.delivery_clock);
    if (!mic) {
        // Bring system audio back down, in a fixed order, before reporting.
        sck->dropped_samples.reset();
        sck->consumer = SampleConsumer();
        sck->stream.reset();
        sck_last_callback_ms.reset();
        return std::unexpected(std::move(mic.error()));
    }

    CaptureHandle handle{
        .sck_stream = std::move(sck->stream),
        .mic_stream = std::move(mic->stream),
        .sck_consumer = std::move(sck->consumer),
        .mic_consumer = std::move(mic->consumer),
        .mic_sample_rate = mic->sample_rate,
        .sck_last_callback_ms = std::move(sck_last_callback_ms),
        .mic_dropped_samples = std::move(mic->dropped_samples),
        .sck_dropped_samples = std::move(sck->dropped_samples),
        .mic_follower = nullptr,
        .gap_causes = std::move(gap_causes),
    };
    if (!options.follow_mic) return handle;
    mic::MicFollowSetup setup;
    setup.host = &platform.audio_host;
    setup.chosen_device = options.mic_device;
    setup.current_device = std::move(mic_device);
    setup.listed = mic_listed;
    setup.rate = handle.mic_sample_rate;
    setup.producer = std::move(mic->producer);
    setup.dropped_samples = handle.mic_dropped_samples;
    setup.clock = options.delivery_clock;
    setup.watchdog_tx = std::move(follower_tx);
    setup.stream = std::move(handle.mic_stream);
    setup.signals = std::move(signals);
    setup.first_generation = 0;
    setup.gap_cause = &handle.gap_cause(TrackKind::mic);
    setup.report = options.on_mic_follow;
    try {
        handle.mic_follower = std::make_unique<mic::MicFollower>(std::move(setup));
    } catch (const std::system_error& error) {
        return std::unexpected("failed to spawn thread: " + error.code().message());
    }
    return handle;
}

}  // namespace capture
