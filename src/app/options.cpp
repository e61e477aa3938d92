#include "app/options.hpp"

#include <CLI/CLI.hpp>
#include <ctime>
#include <sstream>

#include "app/duration.hpp"
#include "app/version.hpp"

namespace capture::app {
namespace {

constexpr const char* kFooter = R"(Exit status:
  0    complete (also after a stop with Ctrl-C, SIGTERM or SIGHUP)
  1    a file is missing or incomplete
  2    usage error, or a file in the way (nothing was recorded)
  101  the capture could not start

A first Ctrl-C (SIGINT, SIGTERM, SIGHUP) finishes the files and exits; a second exits at once.)";

}  // namespace

std::optional<std::string> check_rate(std::uint32_t rate) {
    if (rate < 8000 || rate > 48000) {
        return "invalid rate " + std::to_string(rate) + ": choose 8000 to 48000 Hz";
    }
    if (!rate_supported(rate)) {
        return "invalid rate " + std::to_string(rate) +
               ": the converter cannot reach it exactly from 48000 Hz";
    }
    return std::nullopt;
}

std::variant<Options, Exit> parse_options(int argc, const char* const* argv) {
    Options options;
    std::string duration_text;
    std::string format_text = "f32";

    CLI::App app{"Records the microphone and the system audio into two separate WAV files.",
                 "capture"};
    app.set_version_flag("--version", std::string("capture ") + kVersion);
    app.footer(kFooter);
    app.add_option("-d,--duration", duration_text,
                   "Record this long and stop: 90, 1m30s, 1:30:00 (default: until stopped)")
        ->type_name("DURATION");
    app.add_option("-o,--output", options.prefix,
                   "Write PREFIX-mic.wav and PREFIX-sys.wav, or PREFIX.wav with --channels 2 "
                   "(default: capture-YYYYMMDD-HHMMSS)")
        ->type_name("PREFIX");
    app.add_flag("-f,--force", options.force,
                 "Replace existing regular files; a symbolic link in a file's place is refused, "
                 "never written through");
    auto* mic_only = app.add_flag("--mic-only", options.mic_only, "Record the microphone only");
    auto* sys_only = app.add_flag("--sys-only", options.sys_only, "Record the system audio only");
    mic_only->excludes(sys_only);
    app.add_option("--rate", options.rate, "Output sample rate in Hz (default 16000)")
        ->type_name("HZ");
    app.add_option("--format", format_text, "Sample format: f32 (default) or s16")
        ->check(CLI::IsMember({"f32", "s16"}))
        ->type_name("f32|s16");
    app.add_option("--channels", options.channels,
                   "1 (default): a file per track; 2: one file PREFIX.wav, the microphone on "
                   "the left and the system audio on the right")
        ->check(CLI::IsMember({1, 2}))
        ->type_name("1|2");
    app.add_flag("--list-devices", options.list_devices,
                 "List the microphones and outputs, then exit");
    app.add_option("--mic", options.mic_device, "Record this microphone (see --list-devices)")
        ->type_name("NAME");
    app.add_option("--sys", options.sys_device,
                   "Record what this output plays (see --list-devices)")
        ->type_name("NAME");
    app.add_flag("--no-follow", options.no_follow,
                 "Stay on the devices the recording started with: no following of the default "
                 "devices, no reopening after a device error");
    app.add_flag("--no-drift-correction", options.no_drift_correction,
                 "Only measure each device's clock drift; do not change the ratio to hold the "
                 "tracks to the system clock");
    app.add_option("--backend", options.backend,
                   "Linux: talk to the sound server through this backend (default: pipewire when "
                   "its daemon answers, else pulse)")
        ->check(CLI::IsMember({"pulse", "pipewire"}))
        ->envname("CAPTURE_BACKEND")
        ->type_name("pulse|pipewire");
    app.add_flag("-q,--quiet", options.quiet, "No status line");
    app.add_flag("--json", options.json, "Print the summary as JSON on standard output");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = app.exit(error, out, err);
        if (code == 0) return Exit{0, out.str(), err.str()};
        return Exit{kExitUsage, out.str(), "capture: " + err.str()};
    }

    auto usage = [](std::string message) {
        return Exit{kExitUsage, "",
                    "capture: " + message + "\nRun with --help for more information.\n"};
    };
    if (!duration_text.empty()) {
        auto duration = parse_duration(duration_text);
        if (!duration) return usage("--duration: " + duration.error());
        options.duration = *duration;
    }
    options.format = format_text == "s16" ? OutputFormat::S16 : OutputFormat::F32;
    if (auto error = check_rate(options.rate)) return usage("--rate: " + *error);
    if (options.channels == 2 && (options.mic_only || options.sys_only)) {
        return usage(std::string("--channels 2 puts both tracks in one file: it cannot be "
                                 "combined with ") +
                     (options.mic_only ? "--mic-only" : "--sys-only"));
    }
    if (options.mic_only && !options.sys_device.empty()) {
        return usage("--sys cannot be combined with --mic-only");
    }
    if (options.sys_only && !options.mic_device.empty()) {
        return usage("--mic cannot be combined with --sys-only");
    }
    return options;
}

std::string track_path(const std::string& prefix, Track track) {
    return prefix + (track == Track::Mic ? "-mic.wav" : "-sys.wav");
}

std::string stereo_path(const std::string& prefix) {
    return prefix + ".wav";
}

std::string default_prefix(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "capture-%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace capture::app
