#include "capture/sources/pipeline.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "capture/sources/mic_capture.hpp"
#include "capture/sources/system_capture.hpp"

namespace capture {

std::expected<CaptureHandle, std::string> start_capture_pipeline(
    platform::Platform platform, watchdog::WatchdogSender watchdog_tx) {
    return start_capture_pipeline(platform, std::move(watchdog_tx), PipelineOptions{});
}

namespace {

using GapCauses = std::shared_ptr<std::array<GapCauseNote, 2>>;

// The system track's stream, with its gaps explained before a reopened stream delivers and, when
// nothing reconnects, a failed stream's silence to the end put down to the device.
std::expected<system::SystemCapture, std::string> start_system_track(
    platform::SystemAudioBackend& system_audio, const HealthCounter& sck_last_callback_ms,
    const PipelineOptions& options, const GapCauses& gap_causes) {
    platform::FollowOptions follow = options.system_follow;
    follow.on_reopening = [gap_causes, clock = options.delivery_clock,
                           also = std::move(follow.on_reopening)](platform::StreamChange why) {
        (*gap_causes)[1].note(
            why == platform::StreamChange::server_restarted  ? GapCause::server_restart
            : why == platform::StreamChange::stalled         ? GapCause::stalled
            : why == platform::StreamChange::default_changed ? GapCause::device_changed
                                                             : GapCause::device_gone,
            clock());
        if (also) also(why);
    };
    follow.on_lost = [gap_causes, also = std::move(follow.on_lost)] {
        (*gap_causes)[1].note_end(GapCause::device_gone);
        if (also) also();
    };
    return system::start_sck_capture(system_audio, sck_last_callback_ms, options.sys_device,
                                     std::move(follow), options.delivery_clock);
}

// What following the microphone needs from before its stream starts: the device it starts on
// (when it is the default, a later default is followed only when it is another device), the
// follower's signals and watchdog sender, and the stream error handler.
struct MicFollowPlan {
    std::string device;
    std::shared_ptr<mic::FollowSignals> signals;
    watchdog::WatchdogSender follower_tx;
    std::function<void()> on_error;
    bool listed = false;
};

MicFollowPlan plan_mic_following(platform::AudioHost& host, watchdog::WatchdogSender& tx,
                                 const PipelineOptions& options, const GapCauses& gap_causes) {
    MicFollowPlan plan;
    plan.device = options.mic_device;
    if (!options.follow_mic) {
        // Nothing reopens the stream: the silence after it to the end is the device's.
        plan.on_error = [gap_causes] { (*gap_causes)[0].note_end(GapCause::device_gone); };
        return plan;
    }
    plan.signals = std::make_shared<mic::FollowSignals>();
    plan.follower_tx = tx.clone();
    plan.on_error = [signals = plan.signals] { signals->stream_failed(0); };
    if (auto listed = host.input_devices()) {
        plan.listed = true;
        for (const auto& device : *listed) {
            if (device.is_default && plan.device.empty()) plan.device = device.name;
        }
    }
    return plan;
}

// Hands the microphone's stream and ring to a follower thread that reopens it as needed.
std::expected<void, std::string> attach_mic_follower(CaptureHandle& handle, mic::MicCapture& mic,
                                                     MicFollowPlan plan, platform::AudioHost& host,
                                                     const PipelineOptions& options) {
    mic::MicFollowSetup setup;
    setup.host = &host;
    setup.chosen_device = options.mic_device;
    setup.current_device = std::move(plan.device);
    setup.listed = plan.listed;
    setup.prepare_rate = options.prepare_mic_rate;
    setup.producer = std::move(mic.producer);
    setup.dropped_samples = handle.mic_dropped_samples;
    setup.clock = options.delivery_clock;
    setup.watchdog_tx = std::move(plan.follower_tx);
    setup.stream = std::move(handle.mic_stream);
    setup.signals = std::move(plan.signals);
    setup.first_generation = 0;
    setup.gap_cause = &handle.gap_cause(TrackKind::mic);
    setup.report = options.on_mic_follow;
    setup.first_block_wait = options.mic_first_block_wait;
    try {
        handle.mic_follower = std::make_unique<mic::MicFollower>(std::move(setup));
    } catch (const std::system_error& error) {
        return std::unexpected("failed to spawn thread: " + error.code().message());
    }
    return {};
}

}  // namespace

std::expected<CaptureHandle, std::string> start_capture_pipeline(
    platform::Platform platform, watchdog::WatchdogSender watchdog_tx,
    const PipelineOptions& options) {
    // A local, so a failure releases the sender (closing the channel when it was the last one)
    // before the caller sees the error.
    watchdog::WatchdogSender tx = std::move(watchdog_tx);
    HealthCounter sck_last_callback_ms = make_health_counter();
    auto gap_causes = std::make_shared<std::array<GapCauseNote, 2>>();

    system::SystemCapture system_track{SampleConsumer(), nullptr, make_health_counter()};
    if (options.system) {
        auto started =
            start_system_track(platform.system_audio, sck_last_callback_ms, options, gap_causes);
        if (!started) return std::unexpected(std::move(started.error()));
        system_track = std::move(*started);
    }
    if (!options.mic) {
        return CaptureHandle{
            .sck_stream = std::move(system_track.stream),
            .mic_stream = nullptr,
            .sck_consumer = std::move(system_track.consumer),
            .mic_consumer = SampleConsumer(),
            .mic_sample_rate = 0,
            .sck_last_callback_ms = std::move(sck_last_callback_ms),
            .mic_dropped_samples = make_health_counter(),
            .sck_dropped_samples = std::move(system_track.dropped_samples),
            .mic_follower = nullptr,
            .gap_causes = std::move(gap_causes),
        };
    }

    MicFollowPlan plan = plan_mic_following(platform.audio_host, tx, options, gap_causes);
    auto mic = mic::start_mic_capture(platform.audio_host, std::move(tx), options.mic_device,
                                      std::move(plan.on_error), options.delivery_clock);
    if (!mic) {
        // Bring system audio back down, in a fixed order, before reporting.
        system_track.dropped_samples.reset();
        system_track.consumer = SampleConsumer();
        system_track.stream.reset();
        sck_last_callback_ms.reset();
        return std::unexpected(std::move(mic.error()));
    }

    CaptureHandle handle{
        .sck_stream = std::move(system_track.stream),
        .mic_stream = std::move(mic->stream),
        .sck_consumer = std::move(system_track.consumer),
        .mic_consumer = std::move(mic->consumer),
        .mic_sample_rate = mic->sample_rate,
        .sck_last_callback_ms = std::move(sck_last_callback_ms),
        .mic_dropped_samples = std::move(mic->dropped_samples),
        .sck_dropped_samples = std::move(system_track.dropped_samples),
        .mic_follower = nullptr,
        .gap_causes = std::move(gap_causes),
    };
    if (!options.follow_mic) return handle;
    auto attached =
        attach_mic_follower(handle, *mic, std::move(plan), platform.audio_host, options);
    if (!attached) return std::unexpected(std::move(attached.error()));
    return handle;
}

}  // namespace capture
