#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "capture/rt/health_counter.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/sources/mic_follower.hpp"
#include "capture/sources/watchdog.hpp"
#include "capture/timeline/gap_cause_note.hpp"
#include "platform/audio_input.hpp"
#include "platform/platform.hpp"
#include "platform/system_audio.hpp"

namespace capture {

// Everything a recording needs from the two running sources. The caller owns it; the consumers
// and the rate may be moved out and the rest released field by field.
struct CaptureHandle {
    std::unique_ptr<platform::SystemAudioStream> sck_stream;
    // The handle holds the only long-lived reference: releasing it stops the microphone.
    std::shared_ptr<platform::InputStream> mic_stream;
    SampleConsumer sck_consumer;
    SampleConsumer mic_consumer;
    std::uint32_t mic_sample_rate = 0;
    // Wall-clock ms of the latest system-audio delivery; 0 until the first.
    HealthCounter sck_last_callback_ms;
    HealthCounter mic_dropped_samples;
    HealthCounter sck_dropped_samples;
    // With a followed microphone: owns the microphone's stream instead of mic_stream, and
    // replaces it after a stream error or a change of the default input. Release it where
    // mic_stream is released.
    std::unique_ptr<mic::MicFollower> mic_follower;
    // Why each track's next gap happened, noted by whoever reopens its stream, for the mixer.
    std::shared_ptr<std::array<GapCauseNote, 2>> gap_causes =
        std::make_shared<std::array<GapCauseNote, 2>>();

    GapCauseNote& gap_cause(TrackKind track) {
        return (*gap_causes)[track == TrackKind::mic ? 0 : 1];
    }
};

// Starts system audio, then the microphone (which keeps watchdog_tx), all or nothing: an error
// text, passed on unchanged from the failing source, means nothing is left running. Caller's
// thread; blocks until both sources run or one has failed.
std::expected<CaptureHandle, std::string> start_capture_pipeline(
    platform::Platform platform, watchdog::WatchdogSender watchdog_tx);

// Which sources to start, and on which devices (empty: the default).
struct PipelineOptions {
    bool system = true;
    bool mic = true;
    std::string sys_device;
    std::string mic_device;
    // Stamps each delivery's arrival in its ring.
    DeliveryClock delivery_clock = &steady_delivery_clock;
    // Keep the microphone recording across stream errors and changes of the default input
    // (reopening it, see MicFollower). Off, the microphone stays on the device it started with
    // and its track ends at an error.
    bool follow_mic = false;
    // Where the microphone went, with follow_mic; on the follower's thread.
    std::function<void(const mic::MicFollowEvent&)> on_mic_follow;
    // With follow_mic: told the rate of each microphone stream that replaces another, before it
    // starts (MicFollowSetup::prepare_rate).
    std::function<void(std::uint32_t rate)> prepare_mic_rate;
    // With follow_mic: how long the old stream records on while the one that replaces it has not
    // delivered yet (MicFollowSetup::first_block_wait).
    std::chrono::milliseconds mic_first_block_wait = mic::kFirstBlockWait;
    // How the backend keeps system audio going (by default it follows the default output and
    // prints each change itself).
    platform::FollowOptions system_follow;
};

// The same with a choice of sources and devices. A source left out has no stream, an empty
// consumer, a zero rate and counters that stay 0.
std::expected<CaptureHandle, std::string> start_capture_pipeline(
    platform::Platform platform, watchdog::WatchdogSender watchdog_tx,
    const PipelineOptions& options);

}  // namespace capture
