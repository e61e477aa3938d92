#include "capture/driver/recording.hpp"

#include <cstdio>
#include <future>
#include <system_error>
#include <utility>

#include "capture/engine/mixer.hpp"
#include "capture/rt/level_cell.hpp"
#include "capture/rt/stop_signal.hpp"
#include "capture/sources/pipeline.hpp"
#include "capture/sources/watchdog.hpp"
#include "util/console.hpp"
#include "util/quoted_literal.hpp"
#include "util/shortest_decimal.hpp"

namespace capture {
namespace {

// Whole seconds print without a fraction ("30"); anything else in the shortest exact form.
std::string seconds_text(std::chrono::nanoseconds length) {
    using namespace std::chrono;
    if (length % seconds(1) == nanoseconds::zero()) {
        return std::to_string(duration_cast<seconds>(length).count());
    }
    return shortest_decimal(duration<double>(length).count());
}

// "test_output_sys.wav holds 16.45 s of 30 s (No space left on device)"
std::string incomplete_file_text(const char* path, const mixer::TrackOutcome& track,
                                 std::chrono::nanoseconds length) {
    char held[32];
    std::snprintf(held, sizeof held, "%.2f", static_cast<double>(track.samples_written) / 16000.0);
    return std::string(path) + " holds " + held + " s of " + seconds_text(length) + " s (" +
           track.failure.value_or("samples were lost") + ")";
}

// How the mixer thread ended; a thread that ended without saying counts as a fault.
mixer::MixerOutcome outcome_of(std::future<mixer::MixerOutcome>& done) {
    try {
        return done.get();
    } catch (const std::future_error&) {
        return mixer::MixerOutcome{};
    }
}

}  // namespace

std::thread spawn_thread(MoveOnlyFunction<void()> body) {
    return std::thread(std::move(body));
}

std::string recording_start_line(std::chrono::nanoseconds length) {
    return "[capture-test] Recording " + seconds_text(length) + " seconds → mic:" + kMicOutputPath +
           " sys:" + kSysOutputPath;
}

std::string recording_done_line(std::chrono::nanoseconds length) {
    return "[capture-test] Recording done. Check " + std::string(kMicOutputPath) + " and " +
           kSysOutputPath + " for " + seconds_text(length) +
           " s of 16 kHz mono 32-bit float PCM each.";
}

RecordingEnd recording_end(const mixer::MixerOutcome& outcome, std::chrono::nanoseconds length) {
    const std::string failed = "[capture-test] Recording failed: ";
    switch (outcome.end) {
        case mixer::MixerEnd::NoFiles:
            return {failed + "no output files were written", kExitIncomplete};
        case mixer::MixerEnd::SysFileFailed:
            return {failed + "no audio was written; " + kMicOutputPath + " is empty",
                    kExitIncomplete};
        case mixer::MixerEnd::Faulted:
            return {failed + "the mixer stopped before the end of the recording", kExitIncomplete};
        case mixer::MixerEnd::Finished:
            break;
    }
    std::string incomplete;
    for (const auto& [path, track] :
         {std::pair{kMicOutputPath, &outcome.mic}, std::pair{kSysOutputPath, &outcome.sys}}) {
        const bool lost = track->failure || track->samples_written < track->samples_produced;
        if (!lost) continue;
        incomplete += (incomplete.empty() ? "" : "; ") + incomplete_file_text(path, *track, length);
    }
    if (incomplete.empty()) return {recording_done_line(length), kExitSuccess};
    return {"[capture-test] Recording incomplete: " + incomplete, kExitIncomplete};
}

int run_capture_test(platform::Platform platform, std::chrono::nanoseconds length,
                     const ThreadSpawner& spawn) {
    auto [watchdog_tx, watchdog_rx] = watchdog::make_watchdog_channel(watchdog::kWatchdogCapacity);

    auto started = start_capture_pipeline(platform, std::move(watchdog_tx));
    if (!started) {
        print_line(
            "Failed to start capture pipeline — ensure screen recording permission is granted: " +
            quoted_literal(started.error()));
        return kExitFatal;
    }
    CaptureHandle handle = std::move(*started);

    auto [level_tx, level_rx] = make_level_cell(Levels{0.0f, 0.0f});
    auto [stop_tx, stop_rx] = make_stop_signal();
    std::string mic_path = kMicOutputPath;
    std::string sys_path = kSysOutputPath;

    print_line(recording_start_line(length));

    std::promise<mixer::MixerOutcome> mixer_promise;
    std::future<mixer::MixerOutcome> mixer_done = mixer_promise.get_future();
    std::thread mixer_thread;
    try {
        mixer_thread =
            spawn([sck_consumer = std::move(handle.sck_consumer),
                   mic_consumer = std::move(handle.mic_consumer), rate = handle.mic_sample_rate,
                   levels = std::move(level_tx), mic_path = std::move(mic_path),
                   sys_path = std::move(sys_path), stop = std::move(stop_rx),
                   done = std::move(mixer_promise)]() mutable {
                // A mixer that throws after all leaves the promise unkept: a fault (outcome_of).
                try {
                    done.set_value(mixer::run_mixer_thread(
                        std::move(sck_consumer), std::move(mic_consumer), rate, std::move(levels),
                        std::move(mic_path), std::move(sys_path), std::move(stop)));
                } catch (...) {
                }
            });
    } catch (const std::system_error& error) {
        print_line("failed to spawn thread: " + error.code().message());
        return kExitFatal;
    }

    // The recording's one wait. A mixer that ends first has failed: waiting on would only delay
    // the report.
    (void)mixer_done.wait_for(length);
    // A mixer that has already ended cannot receive the signal; that is no error.
    (void)stop_tx.fire();
    mixer_thread.join();

    const RecordingEnd end = recording_end(outcome_of(mixer_done), length);
    print_line(end.line);
    level_rx = LevelReceiver();
    handle.sck_stream.reset();
    handle.mic_stream.reset();
    handle.sck_last_callback_ms.reset();
    handle.mic_dropped_samples.reset();
    handle.sck_dropped_samples.reset();
    watchdog_rx = watchdog::WatchdogReceiver();
    return end.status;
}

}  // namespace capture
