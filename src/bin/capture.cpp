// `capture`: records the microphone and the system audio into two WAV, FLAC or Opus files (or one
// two-channel file, or a stream on standard output), for a duration or until stopped, with a live
// status line on a terminal. Messages go to standard error; --json puts the summary on standard
// output.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/device_choice.hpp"
#include "app/drift_line.hpp"
#include "app/echo_line.hpp"
#include "app/options.hpp"
#include "app/output_paths.hpp"
#include "app/program_text.hpp"
#include "app/progress_line.hpp"
#include "app/recorder_voice.hpp"
#include "app/status_line.hpp"
#include "app/stdout_stream.hpp"
#include "app/stop_signals.hpp"
#include "app/summary_json.hpp"
#include "app/terminal.hpp"
#include "app/warning_board.hpp"
#include "capture/recorder.hpp"
#include "platform/backend_choice.hpp"
#include "platform/platform.hpp"
#include "util/console.hpp"
#include "util/quoted_literal.hpp"

namespace {

using namespace capture;

// Default names are numbered when taken (capture-...-2, -3, ...), up to this.
constexpr int kMaxNameNumber = 99;
using namespace capture::app;
using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// After the length, how often to look whether every track is full.
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kLengthGrace = std::chrono::seconds(2);
// How much of a text from the sound server or a device (a name, a description, an error) a line
// shows at most; the JSON summary keeps it whole.
constexpr std::size_t kShownChars = 200;

// A text from the sound server or a device as a line shows it: escaped and capped.
std::string shown(std::string_view text) {
    return terminal_text(text, kShownChars);
}

int list_devices_command(bool json) {
    auto devices = capture::list_devices();
    if (!devices) {
        print_line("[capture] cannot list devices: " + shown(devices.error()));
        return kExitStartFailed;
    }
    const std::string backend(capture::platform::default_platform().audio_host.short_name());
    if (json) {
        std::cout << devices_json(*devices, backend) << std::endl;
        if (!std::cout) {
            print_line("[capture] cannot write the device list to standard output");
            return kExitIncomplete;
        }
        return kExitComplete;
    }
    auto print = [](const char* heading, const std::vector<Device>& list) {
        std::cout << heading << ":\n";
        for (const Device& d : list) {
            std::cout << (d.is_default ? "* " : "  ") << shown(d.name) << "\n      "
                      << shown(d.description) << ", " << d.rate << " Hz, " << d.channels << " ch, "
                      << shown(d.format) << (d.is_default ? ", default" : "")
                      << (d.id.empty() ? "" : ", id ") << shown(d.id) << "\n";
        }
    };
    print("Microphones (--mic NAME, its id or its description)", devices->microphones);
    print(devices->outputs_choosable
              ? "Outputs (--sys NAME records what one of them plays)"
              : "Outputs (system audio records everything the machine plays, whichever output)",
          devices->outputs);
    std::cout << "Backend: " << backend << "\n";
    return kExitComplete;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// Why a run does not start, before anything was recorded: the exit status and the line's text.
struct Refusal {
    int status;
    std::string message;
};

// With a device chosen by name: a usage error unless the platform lists it.
std::optional<Refusal> check_chosen_devices(const Options& options) {
    if (options.mic_device.empty() && options.sys_device.empty()) return std::nullopt;
    auto devices = capture::list_devices();
    if (!devices) {
        return Refusal{kExitStartFailed, "cannot list devices: " + shown(devices.error())};
    }
    if (!options.sys_device.empty() && !devices->outputs_choosable) {
        return Refusal{kExitUsage,
                       "--sys: system audio here is everything the machine plays; no output can "
                       "be chosen"};
    }
    for (auto error : {device_choice_error("--mic", options.mic_device, devices->microphones),
                       device_choice_error("--sys", options.sys_device, devices->outputs)}) {
        if (error) return Refusal{kExitUsage, *error};
    }
    return std::nullopt;
}

// After a failed start that wanted the default microphone: whether the platform lists no
// microphone at all (a server whose only sources are monitors), which --sys-only gets around.
// False when it cannot tell: the start's own error is then the one to show.
bool no_microphone_at_all(const RecorderOptions& recorder) {
    if (!recorder.record_mic || !recorder.mic_device.empty()) return false;
    auto devices = capture::list_devices();
    return devices && devices->microphones.empty();
}

// Set for -o - before the recording starts: where its bytes go, and whether the reader left.
std::optional<StdoutStream> g_stdout;

RecorderOptions recorder_options(const Options& options, const std::string& prefix) {
    RecorderOptions recorder;
    recorder.type = options.type;
    recorder.bitrate = options.bitrate;
    if (g_stdout) {
        recorder.byte_sink = g_stdout->sink;
        recorder.raw = options.raw;
    }
    recorder.record_mic = !options.sys_only;
    recorder.record_system = !options.mic_only;
    recorder.mic_device = options.mic_device;
    recorder.system_device = options.sys_device;
    recorder.mic_path = track_path(prefix, Track::Mic, options.type);
    recorder.system_path = track_path(prefix, Track::System, options.type);
    recorder.channels = options.channels;
    recorder.stereo_path = stereo_path(prefix, options.type);
    recorder.rate = options.rate;
    recorder.format = options.format;
    recorder.length = options.duration;
    recorder.follow = !options.no_follow;
    recorder.correct_drift = !options.no_drift_correction;
    recorder.overwrite = options.force;
    recorder.echo_cancel = options.echo_cancel;
    if (options.keep_raw_mic) recorder.raw_mic_path = raw_mic_path(prefix, options.type);
    return recorder;
}

// The files the recording would create.
std::vector<std::string> target_paths(const RecorderOptions& recorder) {
    if (recorder.byte_sink) return {};
    if (recorder.channels == 2) return {recorder.stereo_path};
    std::vector<std::string> paths;
    if (!recorder.raw_mic_path.empty()) paths.push_back(recorder.raw_mic_path);
    if (recorder.channels == 2) {
        paths.push_back(recorder.stereo_path);
        return paths;
    }
    if (recorder.record_mic) paths.push_back(recorder.mic_path);
    if (recorder.record_system) paths.push_back(recorder.system_path);
    return paths;
}

// A name of the recorder's (UTF-8 everywhere) as the file system takes it: on Windows a path made
// from a plain string would read it in the ANSI code page.
std::filesystem::path utf8_path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Whether anything (a dangling link included) has one of the names.
bool any_taken(const RecorderOptions& recorder) {
    for (const std::string& path : target_paths(recorder)) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(utf8_path(path), error))) {
            return true;
        }
    }
    return false;
}

void print_start_line(const Options& options, const RecorderOptions& recorder,
                      const Recording& recording) {
    std::string targets;
    if (recorder.byte_sink) {
        targets = std::string(" standard output (") + (recorder.raw ? "raw PCM" : "WAV") +
                  (recorder.channels == 2 ? ", mic left, sys right)" : ")");
    } else if (recorder.channels == 2) {
        targets = " " + recorder.stereo_path + " (mic left, sys right)";
    } else {
        if (recorder.record_mic) targets += " mic:" + recorder.mic_path;
        if (recorder.record_system) targets += " sys:" + recorder.system_path;
    }
    std::string from;
    for (Track track : {Track::Mic, Track::System}) {
        const std::string device = recording.device(track);
        if (device.empty()) continue;
        from += std::string(from.empty() ? " (" : ", ") +
                (track == Track::Mic ? "mic: " : "sys: ") + shown(device);
    }
    if (!from.empty()) targets += from + ")";
    print_line(
        "[capture] Recording " +
        (options.duration ? "for " + length_text(*options.duration) : std::string("until Ctrl-C")) +
        " →" + targets);
}

// The live status line at the bottom of standard error, when there is a terminal for it, with
// the warning whose condition still holds (or a moment's warning for a while).
class StatusDisplay {
  public:
    StatusDisplay(const RecorderOptions& recorder, bool shown, StatusTerminal& terminal)
        : terminal_(terminal),
          mic_(recorder.record_mic),
          sys_(recorder.record_system),
          shown_(shown) {}

    void redraw(const Recording& recording, Clock::duration elapsed) {
        if (!shown_) return;
        // Read at every redraw, so that a resized terminal gets a line that fits it.
        terminal_.draw(status_line(live(recording, elapsed), terminal_width()));
    }

    // Before a line of its own goes to standard error.
    void clear() { terminal_.clear(); }

    void note(const Event& event) {
        warnings_.note(event, Clock::now());
        if (event.kind != Event::Kind::DeviceChange && event.kind != Event::Kind::Recovered) {
            ++warning_count_;
        }
    }

    // --progress: the plain line for a log, whether or not the status line shows.
    void print_progress(const Recording& recording, Clock::duration elapsed) const {
        ProgressInfo info;
        static_cast<StatusInfo&>(info) = live(recording, elapsed);
        info.warnings = warning_count_;
        print_line(progress_line(info));
    }

  private:
    // The levels, losses and warning of this moment, as both lines show them.
    StatusInfo live(const Recording& recording, Clock::duration elapsed) const {
        StatusInfo info;
        info.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
        const LevelSnapshot levels = recording.levels();
        info.mic = {mic_, levels.mic.rms, levels.mic.peak};
        info.sys = {sys_, levels.system.rms, levels.system.peak};
        info.dropped = recording.health(Track::Mic).dropped_samples +
                       recording.health(Track::System).dropped_samples;
        info.warning = warnings_.shown(Clock::now());
        return info;
    }

    StatusTerminal& terminal_;
    bool mic_;
    bool sys_;
    bool shown_;
    WarningBoard warnings_;
    std::uint64_t warning_count_ = 0;
};

// The events that came since the last look, a line each, naming the track and its device.
void print_events(Recording& recording, StatusDisplay& status, TrackDevices& devices) {
    while (auto event = recording.next_event()) {
        // The reader closing the pipe is how a stream ends, said once at the end.
        if (event->kind == Event::Kind::WriteFailed && g_stdout && g_stdout->reader_gone->load()) {
            continue;
        }
        status.clear();
        if (event->kind == Event::Kind::DeviceChange) {
            devices.set(event->track, shown(recording.device(event->track)));
        }
        Event shown_event = *event;
        shown_event.text = shown(event->text);
        status.note(shown_event);
        print_line(event_line(*event, shown_event.text, devices));
    }
}

// A timed run holds exactly its length: it ends once every track is full, which the streams'
// start-up may delay a little; it never waits more than kLengthGrace past the length.
bool full_or_late(const Recording& recording, std::chrono::milliseconds length,
                  Clock::duration elapsed) {
    if (elapsed >= length + kLengthGrace) return true;
    for (Track track : {Track::Mic, Track::System}) {
        const TrackHealth health = recording.health(track);
        if (health.recorded && health.samples_written < health.samples_wanted) return false;
    }
    return true;
}

// Until a stop signal, or with a length until the tracks are full; how the recording ended.
EndReason record_until_the_end(Recording& recording, const Options& options,
                               Clock::time_point start, StatusDisplay& status,
                               TrackDevices& devices) {
    // Wakes four times a second for warnings and the status line, at once for a stop signal.
    auto next_progress = start + kProgressInterval;
    for (;;) {
        const auto now = Clock::now();
        if (const int signal_number = received_stop_signal(); signal_number != 0) {
            return end_reason_of(signal_number,
                                 options.duration && now - start >= *options.duration);
        }
        if (options.duration && now - start >= *options.duration &&
            full_or_late(recording, *options.duration, now - start)) {
            return EndReason::Duration;
        }
        if (g_stdout && g_stdout->reader_gone->load()) return EndReason::ReaderClosed;
        print_events(recording, status, devices);
        if (options.progress && now >= next_progress) {
            status.print_progress(recording, now - start);
            next_progress += kProgressInterval;
        }
        status.redraw(recording, now - start);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kRedrawInterval);
        if (options.progress) {
            wait = std::min(
                wait, std::max(std::chrono::ceil<std::chrono::milliseconds>(next_progress - now),
                               std::chrono::milliseconds(1)));
        }
        if (options.duration) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(start + *options.duration - now);
            wait = std::clamp(left, std::chrono::milliseconds(kTick), wait);
        }
        (void)wait_for_stop_signal(wait);
    }
}

// A track's lines of the summary; whether its file is complete and there.
bool print_track_summary(const TrackSummary& track) {
    // A stream has no file to look for.
    std::error_code error;
    const bool present = g_stdout || std::filesystem::exists(utf8_path(track.path), error);
    const char* label = track.channel == 1          ? "mic (left)"
                        : track.channel == 2        ? "sys (right)"
                        : track.track == Track::Mic ? "mic"
                                                    : "sys";
    print_line(
        "[capture] " + std::string(label) + ": " +
        (track.channel != 0 || track.path.empty() ? std::string() : track.path + " ") +
        seconds_text(track.seconds) + " s (" + std::to_string(track.samples) + " samples at " +
        std::to_string(track.rate) + " Hz), dropped " + std::to_string(track.dropped_samples) +
        (track.clipped_samples == 0 ? std::string()
                                    : ", clipped " + std::to_string(track.clipped_samples)) +
        ", device " + shown(track.device) + (track.complete && present ? "" : ", INCOMPLETE") +
        (track.error.empty() ? "" : " (" + shown(track.error) + ")"));
    const std::string name = track.track == Track::Mic ? "mic" : "sys";
    for (const TrackGap& gap : track.gaps) {
        print_line("[capture] " + name + ": silence at " +
                   seconds_text(static_cast<double>(gap.start) / track.rate) + " s for " +
                   seconds_text(static_cast<double>(gap.length) / track.rate) + " s (" +
                   std::string(to_string(gap.cause)) + ")");
    }
    if (track.unlisted_gaps > 0) {
        print_line("[capture] " + name + ": " + std::to_string(track.unlisted_gaps) +
                   " more gaps not listed");
    }
    if (const std::string drift = drift_line(track.drift); !drift.empty()) {
        print_line("[capture] " + name + ": " + drift);
    }
    if (track.echo) print_line("[capture] " + name + ": " + echo_line(*track.echo));
    return track.complete && present;
}

// The summary on standard error; whether every file is complete and there.
bool print_summary(const Summary& summary) {
    if (summary.file) {
        const FileSummary& file = *summary.file;
        print_line("[capture] " + (g_stdout ? std::string("standard output") : file.path) + " " +
                   seconds_text(file.seconds) + " s (" + std::to_string(file.frames) +
                   " frames at " + std::to_string(file.rate) +
                   " Hz, 2 channels: mic left, sys right)");
    }
    bool complete = true;
    for (const TrackSummary& track : summary.tracks) {
        complete = print_track_summary(track) && complete;
    }
    return complete;
}

// Every line on standard error, the library's too, clears the status line and draws it again;
// the library's and the backends' lines come in the recorder's voice.
class LinesAroundStatus {
  public:
    LinesAroundStatus(StatusTerminal& terminal, const TrackDevices& devices) {
        set_log_sink([&terminal, &devices](std::string_view line) {
            if (auto voiced = recorder_line(line, devices)) terminal.print(*voiced);
        });
    }
    ~LinesAroundStatus() { set_log_sink({}); }
    LinesAroundStatus(const LinesAroundStatus&) = delete;
    LinesAroundStatus& operator=(const LinesAroundStatus&) = delete;
};

// A usage error naming the path and why, when a file of the recording cannot be created there.
std::optional<Refusal> refuse_output_paths(const Options& options,
                                           const RecorderOptions& recorder) {
    const auto problem = output_paths_problem(target_paths(recorder), options.force);
    if (!problem) return std::nullopt;
    return Refusal{kExitUsage, *problem + "; nothing was recorded"};
}

// Why Recording::start failed, in the recorder's words, and with which status.
Refusal start_refusal(const std::string& error, const RecorderOptions& recorder) {
    // A name taken, a link, or a folder changed since the look before the start: still a
    // problem of the output path.
    if (error.starts_with(kFileInTheWay) || error.starts_with(kCannotCreate)) {
        return {kExitUsage, shown(error) + "; nothing was recorded"};
    }
    if (no_microphone_at_all(recorder)) {
        return {kExitStartFailed,
                "no microphone found; use --sys-only to record only the system audio"};
    }
    // The failed step in the backend's own words, which carry that platform's hint (a sound
    // server to start, a privacy setting to change).
    return {kExitStartFailed, "cannot start recording: " + shown(error)};
}

int record(const Options& options) {
    const auto wall_start = std::chrono::system_clock::now();
    RunTimes times{wall_start, wall_start, options.duration};
    // The line, and for a script the JSON object, of a run that did not start.
    auto refused = [&options, &times](const Refusal& refusal) {
        print_line("[capture] " + refusal.message);
        if (options.json) {
            std::cout << failed_start_json(refusal.message, refusal.status, times) << std::endl;
        }
        return refusal.status;
    };
    // A default name never takes another run's files: the first free number is chosen, and a
    // name taken between the look and the library's exclusive creation moves on to the next.
    const auto [base, numbered] = output_base(options.prefix, wall_start);
    auto prefix_numbered = [&base](int number) {
        return number == 1 ? base : base + "-" + std::to_string(number);
    };
    int number = 1;
    RecorderOptions recorder = recorder_options(options, prefix_numbered(number));
    while (numbered && number < kMaxNameNumber && any_taken(recorder)) {
        recorder = recorder_options(options, prefix_numbered(++number));
    }
    // Output paths before any device: a bad name costs no device opened, nothing created.
    if (const auto refusal = refuse_output_paths(options, recorder)) return refused(*refusal);
    if (const auto refusal = check_chosen_devices(options)) return refused(*refusal);
    StatusTerminal terminal(stderr);
    TrackDevices devices;
    const LinesAroundStatus lines(terminal, devices);
    std::optional<Recording> running;
    install_stop_signals();
    for (;; recorder = recorder_options(options, prefix_numbered(++number))) {
        if (numbered && number < kMaxNameNumber && any_taken(recorder)) continue;
        if (const auto refusal = refuse_output_paths(options, recorder)) return refused(*refusal);
        auto started = Recording::start(recorder);
        if (started) {
            running.emplace(std::move(*started));
            break;
        }
        if (started.error().starts_with(kFileInTheWay) && numbered && number < kMaxNameNumber) {
            continue;
        }
        return refused(start_refusal(started.error(), recorder));
    }
    Recording& recording = *running;
    const auto start = Clock::now();
    for (Track track : {Track::Mic, Track::System})
        devices.set(track, shown(recording.device(track)));
    times.started = std::chrono::system_clock::now();
    print_start_line(options, recorder, recording);

    StatusDisplay status(recorder, !options.quiet && status_line_possible(), terminal);
    const EndReason reason = record_until_the_end(recording, options, start, status, devices);
    Summary summary = recording.stop();
    times.ended = std::chrono::system_clock::now();
    status.clear();
    if (g_stdout && g_stdout->reader_gone->load()) {
        // The reader ending the stream is how a piped recording ends: not a failure.
        print_line("[capture] " + std::string(kReaderGone) + ": the recording ends there");
        for (TrackSummary& track : summary.tracks) {
            if (track.error == kReaderGone) {
                track.error.clear();
                track.complete = true;
            }
        }
        if (summary.file) summary.file->complete = true;
    }
    bool complete = print_summary(summary);
    // A summary that could not be written out is as good as none.
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) complete = false;
    if (options.json) {
        std::cout << summary_json(summary, times, reason) << std::endl;
        if (!std::cout) {
            print_line("[capture] cannot write the JSON summary to standard output");
            complete = false;
        }
    }
    return complete ? kExitComplete : kExitIncomplete;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A file-size limit ends a file (its write fails and is reported), not the process: ignored
    // before anything (libpulse included) can write past the limit.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // Device names and paths in any script: UTF-8 in, UTF-8 shown.
    const Utf8Console console;
    const Arguments arguments(argc, argv);
    auto parsed = parse_options(arguments.argc(), arguments.argv());
    if (auto* exit = std::get_if<Exit>(&parsed)) {
        std::cout << exit->out;
        std::cerr << exit->err;
        return exit->status;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.to_stdout) {
#ifdef SIGPIPE
        // A reader that goes away is an error of the write (EPIPE), which ends the recording
        // cleanly, not a signal that kills the process.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        g_stdout = stdout_stream();
    }
    if (!options.backend.empty()) capture::platform::request_backend(options.backend);
    if (options.list_devices) return list_devices_command(options.json);
    return record(options);
}
