// `capture`: records the microphone and the system audio into two WAV files (or one two-channel
// file), for a duration or
// until stopped, with a live status line on a terminal. Messages go to standard error; --json
// puts the summary on standard output.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "app/drift_line.hpp"
#include "app/options.hpp"
#include "app/status_line.hpp"
#include "app/stop_signals.hpp"
#include "app/summary_json.hpp"
#include "app/terminal.hpp"
#include "capture/recorder.hpp"
#include "util/console.hpp"
#include "util/quoted_literal.hpp"

namespace {

using namespace capture;
using namespace capture::app;
using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// After the length, how often to look whether every track is full.
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kLengthGrace = std::chrono::seconds(2);

int list_devices_command() {
    auto devices = capture::list_devices();
    if (!devices) {
        print_line("capture: cannot list devices: " + devices.error());
        return kExitStartFailed;
    }
    auto print = [](const char* heading, const std::vector<Device>& list) {
        std::cout << heading << ":\n";
        for (const Device& d : list) {
            std::cout << (d.is_default ? "* " : "  ") << d.name << "\n      " << d.description
                      << ", " << d.rate << " Hz, " << d.channels << " ch, " << d.format
                      << (d.is_default ? ", default" : "") << (d.id.empty() ? "" : ", id ") << d.id
                      << "\n";
        }
    };
    print("Microphones (--mic NAME or id)", devices->microphones);
    print(devices->outputs_choosable
              ? "Outputs (--sys NAME records what one of them plays)"
              : "Outputs (system audio records everything the machine plays, whichever output)",
          devices->outputs);
    return kExitComplete;
}

// A usage error naming the known devices when `name` is not one of them; empty when it is.
std::optional<std::string> unknown_device(const std::string& option, const std::string& name,
                                          const std::vector<Device>& known) {
    if (name.empty()) return std::nullopt;
    std::string names;
    for (const Device& d : known) {
        if (d.name == name || (!d.id.empty() && d.id == name)) return std::nullopt;
        names += (names.empty() ? "" : ", ") + d.name;
    }
    return option + ": unknown device \"" + name + "\"; known: " + (names.empty() ? "none" : names);
}

EndReason reason_of(int signal_number) {
    switch (signal_number) {
        case SIGTERM:
            return EndReason::Sigterm;
#ifdef SIGHUP
        case SIGHUP:
            return EndReason::Sighup;
#endif
        default:
            return EndReason::Sigint;
    }
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

int record(const Options& options) {
    const bool mic = !options.sys_only;
    const bool sys = !options.mic_only;

    if (!options.mic_device.empty() || !options.sys_device.empty()) {
        auto devices = capture::list_devices();
        if (!devices) {
            print_line("capture: cannot list devices: " + devices.error());
            return kExitStartFailed;
        }
        if (!options.sys_device.empty() && !devices->outputs_choosable) {
            print_line(
                "capture: --sys: system audio here is everything the machine plays; no output "
                "can be chosen");
            return kExitUsage;
        }
        for (auto error : {unknown_device("--mic", options.mic_device, devices->microphones),
                           unknown_device("--sys", options.sys_device, devices->outputs)}) {
            if (error) {
                print_line("capture: " + *error);
                return kExitUsage;
            }
        }
    }

    const auto wall_start = std::chrono::system_clock::now();
    const std::string prefix = options.prefix.empty() ? default_prefix(wall_start) : options.prefix;
    RecorderOptions recorder;
    recorder.record_mic = mic;
    recorder.record_system = sys;
    recorder.mic_device = options.mic_device;
    recorder.system_device = options.sys_device;
    recorder.mic_path = track_path(prefix, Track::Mic);
    recorder.system_path = track_path(prefix, Track::System);
    recorder.channels = options.channels;
    recorder.stereo_path = stereo_path(prefix);
    const bool stereo = options.channels == 2;
    recorder.rate = options.rate;
    recorder.format = options.format;
    recorder.length = options.duration;
    recorder.follow = !options.no_follow;
    recorder.correct_drift = !options.no_drift_correction;
    if (!options.force) {
        for (const auto& [wanted, path] : {std::pair{mic && !stereo, recorder.mic_path},
                                           std::pair{sys && !stereo, recorder.system_path},
                                           std::pair{stereo, recorder.stereo_path}}) {
            std::error_code error;
            if (wanted && std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
                print_line("capture: " + path + " exists; use -f/--force to overwrite it");
                return kExitUsage;
            }
        }
    }

    install_stop_signals();
    auto started = Recording::start(recorder);
    if (!started) {
        print_line(
            "Failed to start capture pipeline — ensure screen recording permission is granted: " +
            quoted_literal(started.error()));
        return kExitStartFailed;
    }
    Recording recording = std::move(*started);
    const auto start = Clock::now();

    std::string targets;
    if (stereo) {
        targets = " " + recorder.stereo_path + " (mic left, sys right)";
    } else {
        if (mic) targets += " mic:" + recorder.mic_path;
        if (sys) targets += " sys:" + recorder.system_path;
    }
    print_line(
        "[capture] Recording " +
        (options.duration ? "for " + clock_text(*options.duration) : std::string("until Ctrl-C")) +
        " →" + targets);

    const bool show_status = !options.quiet && status_line_possible();
    const std::size_t width = show_status ? terminal_width() : 0;
    std::string latest_warning;
    bool status_drawn = false;
    auto redraw = [&](Clock::time_point now) {
        StatusInfo info;
        info.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
        const LevelSnapshot levels = recording.levels();
        info.mic = {mic, levels.mic.rms, levels.mic.peak};
        info.sys = {sys, levels.system.rms, levels.system.peak};
        info.dropped = recording.health(Track::Mic).dropped_samples +
                       recording.health(Track::System).dropped_samples;
        info.warning = latest_warning;
        std::string line = "\r\x1b[K" + status_line(info, width);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        status_drawn = true;
    };
    auto clear_status = [&] {
        if (!status_drawn) return;
        std::fputs("\r\x1b[K", stderr);
        status_drawn = false;
    };

    // A timed run holds exactly its length: it ends once every track is full, which the streams'
    // start-up may delay a little; it never waits more than kLengthGrace past the length.
    auto full_or_late = [&](Clock::time_point now) {
        if (now - start >= *options.duration + kLengthGrace) return true;
        for (Track track : {Track::Mic, Track::System}) {
            const TrackHealth health = recording.health(track);
            if (health.recorded && health.samples_written < health.samples_wanted) return false;
        }
        return true;
    };

    EndReason reason = EndReason::Duration;
    // Wakes four times a second for warnings and the status line, at once for a stop signal.
    for (;;) {
        const auto now = Clock::now();
        if (const int signal_number = received_stop_signal(); signal_number != 0) {
            reason = reason_of(signal_number);
            break;
        }
        if (options.duration && now - start >= *options.duration && full_or_late(now)) break;
        while (auto event = recording.next_event()) {
            clear_status();
            if (event->kind == Event::Kind::DeviceChange) {
                print_line("[capture] " + event->text);
                continue;
            }
            print_line("[capture] warning: " + event->text);
            latest_warning = event->text;
        }
        if (show_status) redraw(now);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kRedrawInterval);
        if (options.duration) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(start + *options.duration - now);
            wait = std::clamp(left, std::chrono::milliseconds(kTick), wait);
        }
        (void)wait_for_stop_signal(wait);
    }

    Summary summary = recording.stop();
    clear_status();
    bool complete = true;
    if (summary.file) {
        const FileSummary& file = *summary.file;
        print_line("[capture] " + file.path + " " + seconds_text(file.seconds) + " s (" +
                   std::to_string(file.frames) + " frames at " + std::to_string(file.rate) +
                   " Hz, 2 channels: mic left, sys right)");
    }
    for (const TrackSummary& track : summary.tracks) {
        const bool present = std::filesystem::exists(track.path);
        complete = complete && track.complete && present;
        const char* label = track.channel == 1          ? "mic (left)"
                            : track.channel == 2        ? "sys (right)"
                            : track.track == Track::Mic ? "mic"
                                                        : "sys";
        print_line("[capture] " + std::string(label) + ": " +
                   (track.channel != 0 ? std::string() : track.path + " ") +
                   seconds_text(track.seconds) + " s (" + std::to_string(track.samples) +
                   " samples at " + std::to_string(track.rate) + " Hz), dropped " +
                   std::to_string(track.dropped_samples) + ", device " + track.device +
                   (track.complete && present ? "" : ", INCOMPLETE"));
        for (const TrackGap& gap : track.gaps) {
            print_line("[capture] " + std::string(track.track == Track::Mic ? "mic" : "sys") +
                       ": silence at " + seconds_text(static_cast<double>(gap.start) / track.rate) +
                       " s for " + seconds_text(static_cast<double>(gap.length) / track.rate) +
                       " s (" + std::string(to_string(gap.cause)) + ")");
        }
        if (track.unlisted_gaps > 0) {
            print_line("[capture] " + std::string(track.track == Track::Mic ? "mic" : "sys") +
                       ": " + std::to_string(track.unlisted_gaps) + " more gaps not listed");
        }
        if (const std::string drift = drift_line(track.drift); !drift.empty()) {
            print_line("[capture] " + std::string(track.track == Track::Mic ? "mic" : "sys") +
                       ": " + drift);
        }
    }
    if (options.json) std::cout << summary_json(summary, wall_start, reason) << std::endl;
    return complete ? kExitComplete : kExitIncomplete;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_options(argc, argv);
    if (auto* exit = std::get_if<Exit>(&parsed)) {
        std::cout << exit->out;
        std::cerr << exit->err;
        return exit->status;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.list_devices) return list_devices_command();
    return record(options);
}
