#include "capture/recording.hpp"

#include <charconv>
#include <system_error>
#include <utility>

#include "capture/level_cell.hpp"
#include "capture/mixer.hpp"
#include "capture/pipeline.hpp"
#include "capture/quoted_literal.hpp"
#include "capture/stop_signal.hpp"
#include "capture/watchdog.hpp"
#include "util/console.hpp"

namespace capture {
namespace {

// Whole seconds print without a fraction ("30"); anything else in the shortest exact form.
std::string seconds_text(std::chrono::nanoseconds length) {
    using namespace std::chrono;
    if (length % seconds(1) == nanoseconds::zero()) {
        return std::to_string(duration_cast<seconds>(length).count());
    }
    char buffer[32];
    const double value = duration<double>(length).count();
    // to_chars writes no terminating null, so the string is built from the range up to `end`. A
    // length of 1500 ms arrives here as 1.5 and prints as "1.5".
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

}  // namespace

std::thread spawn_thread(std::move_only_function<void()> body) {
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

    std::thread mixer_thread;
    try {
        mixer_thread =
            spawn([sck_consumer = std::move(handle.sck_consumer),
                   mic_consumer = std::move(handle.mic_consumer), rate = handle.mic_sample_rate,
                   levels = std::move(level_tx), mic_path = std::move(mic_path),
                   sys_path = std::move(sys_path), stop = std::move(stop_rx)]() mutable {
                // However the mixer ends, the recording finishes as after a normal end.
                try {
                    mixer::run_mixer_thread(std::move(sck_consumer), std::move(mic_consumer), rate,
                                            std::move(levels), std::move(mic_path),
                                            std::move(sys_path), std::move(stop));
                } catch (...) {
                }
            });
    } catch (const std::system_error& error) {
        print_line("failed to spawn thread: " + error.code().message());
        return kExitFatal;
    }

    std::this_thread::sleep_for(length);
    // A mixer that has already ended cannot receive the signal; that is no error.
    (void)stop_tx.fire();
    mixer_thread.join();

    print_line(recording_done_line(length));
    level_rx = LevelReceiver();
    handle.sck_stream.reset();
    handle.mic_stream.reset();
    handle.sck_last_callback_ms.reset();
    handle.mic_dropped_samples.reset();
    handle.sck_dropped_samples.reset();
    watchdog_rx = watchdog::WatchdogReceiver();
    return kExitSuccess;
}

}  // namespace capture
