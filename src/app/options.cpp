#include "app/options.hpp"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "app/duration.hpp"
#include "app/version.hpp"

namespace capture::app {
namespace {

constexpr const char* kFooter = R"(Exit status:
  0    complete (also after a stop with Ctrl-C, SIGTERM or SIGHUP)
  1    a file is missing or incomplete, or a second Ctrl-C stopped it at once
  2    usage error, or an output path where no file can be created (nothing
       was recorded, no file left)
  101  the capture could not start (no sound server, device or permission)

A first Ctrl-C (SIGINT), SIGTERM or SIGHUP finishes the files and exits; a
second Ctrl-C or SIGTERM exits at once. A hang-up always finishes cleanly.)";

constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kHelpColumn = 26;

// Words wrapped to `width` columns, the first line after `first`, the others indented by
// `indent`.
std::string wrapped(std::string first, std::string_view text, std::size_t indent,
                    std::size_t width) {
    std::string out = std::move(first);
    std::size_t column = out.size();
    bool line_empty = true;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (word.empty()) continue;
        if (!line_empty && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_empty = false;
    }
    return out + "\n";
}

// The help in 80 columns: an option's value named once (no validator's list beside it), no
// "Excludes:" or "Env:" beside it (each option's own text says so), the text wrapped under its
// column.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        std::string left = "  " + make_option_name(opt, is_positional);
        if (!opt->get_option_text().empty()) left += " " + opt->get_option_text();
        if (left.size() + 2 > kHelpColumn) {
            left += "\n";
            left += std::string(kHelpColumn, ' ');
        } else {
            left.resize(kHelpColumn, ' ');
        }
        // wrapped() counts from the start of the last line of `left`.
        const std::size_t last_line = left.rfind('\n');
        std::string head =
            last_line == std::string::npos ? std::string() : left.substr(0, last_line + 1);
        std::string tail = last_line == std::string::npos ? left : left.substr(last_line + 1);
        return head + wrapped(tail, make_option_desc(opt), kHelpColumn, kHelpWidth);
    }
};

// What each option takes, for the messages about a bad value.
struct Accepts {
    std::string_view option;
    std::string_view what;
};
constexpr Accepts kAccepts[] = {
    {"--duration", "a length such as 90, 2.5, 1m30s or 1:30:00"},
    {"--output", "a file name prefix, e.g. calls/monday"},
    {"--output-dir", "a folder that exists, e.g. recordings"},
    {"--rate", "a whole number of Hz, e.g. 16000"},
    {"--format", "f32 or s16 (WAV), s16 or s24 (FLAC)"},
    {"--type", "wav, flac or opus"},
    {"--bitrate", "bits per second, e.g. 32k or 24000 (6k to 256k)"},
    {"--channels", "1 or 2"},
    {"--mic", "a microphone's name or id (see --list-devices)"},
    {"--sys", "an output's name (see --list-devices)"},
    {"--backend", "pulse or pipewire"},
};

std::string_view accepted(std::string_view option) {
    for (const Accepts& a : kAccepts) {
        if (a.option == option) return a.what;
    }
    return "a value";
}

std::string empty_value(std::string_view option) {
    return "empty value; expected " + std::string(accepted(option));
}

// The first of the program's option names that stands as a word in `text`.
std::string option_named_in(const CLI::App& app, std::string_view text) {
    auto word_at = [text](std::size_t at, std::size_t size) {
        const bool starts = at == 0 || text[at - 1] == ' ';
        const std::size_t end = at + size;
        return starts &&
               (end == text.size() || text[end] == ' ' || text[end] == ':' || text[end] == '=');
    };
    std::size_t best_at = std::string_view::npos;
    std::string best;
    for (const CLI::Option* opt : app.get_options()) {
        std::vector<std::string> names = opt->get_lnames();
        for (std::string& name : names) name = "--" + name;
        for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
        for (const std::string& name : names) {
            for (std::size_t at = text.find(name); at != std::string_view::npos;
                 at = text.find(name, at + 1)) {
                if (!word_at(at, name.size())) continue;
                if (at < best_at) {
                    best_at = at;
                    best = opt->get_lnames().empty() ? name : "--" + opt->get_lnames().front();
                }
                break;
            }
        }
    }
    return best;
}

// CLI11's error in the program's words: the option and what it takes.
std::string usage_text(const CLI::App& app, const CLI::ParseError& error) {
    const std::string what = error.what();
    const std::string option = option_named_in(app, what);
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::size_t colon = what.find(": ");
        const std::string extra = colon == std::string::npos ? what : what.substr(colon + 2);
        if (extra.starts_with("-")) return "unknown option " + extra;
        return "unexpected argument " + extra + ": capture takes options only";
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr && !option.empty()) {
        const std::string rest =
            option_named_in(app, what.substr(what.find(option) + option.size()));
        return option + " cannot be combined with " + (rest.empty() ? "that option" : rest);
    }
    if (option.empty()) return what;
    const bool mismatch = dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr;
    if (mismatch && what.find("At Most") != std::string::npos) {
        return option + ": given more than once";
    }
    if (mismatch) {
        return option + ": needs a value: " + std::string(accepted(option));
    }
    std::string given;
    if (const CLI::Option* opt = app.get_option_no_throw(option); opt && !opt->results().empty()) {
        given = opt->results().back();
        if (given.empty()) return option + ": " + empty_value(option);
        given = " (not \"" + given + "\")";
    }
    return option + ": expected " + std::string(accepted(option)) + given;
}

// -O DIR: the prefix inside DIR (DIR/ alone for the default names there); an error when DIR is
// no folder, or when -o names an absolute path, which cannot be inside it.
std::optional<std::string> place_in_output_dir(Options& options) {
    namespace fs = std::filesystem;
    const std::string& dir = options.output_dir;
    std::error_code error;
    const fs::file_status status =
        fs::status(fs::path(std::u8string(dir.begin(), dir.end())), error);
    if (!fs::exists(status)) return "--output-dir: the folder " + dir + " does not exist";
    if (!fs::is_directory(status)) return "--output-dir: " + dir + " is not a folder";
    const std::string& prefix = options.prefix;
    if (fs::path(std::u8string(prefix.begin(), prefix.end())).has_root_path()) {
        return "--output: " + prefix + " is an absolute path; with --output-dir it is a prefix " +
               "inside that folder";
    }
    const bool separated = dir.back() == '/' || dir.back() == '\\';
    options.prefix = dir + (separated ? "" : "/") + prefix;
    return std::nullopt;
}

// "32k", "32000": bits per second.
std::optional<std::uint32_t> parse_bitrate(std::string_view text) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]));
         ++digits) {
        value = value * 10 + static_cast<unsigned>(text[digits] - '0');
        if (value > 10'000'000) return std::nullopt;
    }
    const std::string_view rest = text.substr(digits);
    if (digits == 0 || (!rest.empty() && rest != "k" && rest != "K")) return std::nullopt;
    if (!rest.empty()) value *= 1000;
    if (value < 6000 || value > 256000) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The file type and sample format from --type, -o's extension and --format; an error when
// they disagree or the type cannot hold the format.
std::optional<std::string> settle_type_and_format(Options& options, const std::string& type_text,
                                                  const std::string& format_text) {
    // A plain value and a flag rather than an optional: GCC 12 takes the optional's value for
    // uninitialised where only a set one is read.
    const std::optional<FileType> from_name =
        options.to_stdout ? std::nullopt : type_of_name(options.prefix);
    const bool named = from_name.has_value();
    const FileType name_type = from_name.value_or(FileType::Wav);
    if (!type_text.empty()) {
        options.type = type_text == "flac"   ? FileType::Flac
                       : type_text == "opus" ? FileType::Opus
                                             : FileType::Wav;
        if (named && name_type != options.type) {
            return "--type " + type_text + " does not match the " +
                   std::string(extension_of(name_type)) + " of --output";
        }
    } else if (named) {
        options.type = name_type;
    }
    if (!file_type_built_in(options.type)) {
        return "--type " + std::string(extension_of(options.type).substr(1)) +
               ": not built in (this build has no " +
               (options.type == FileType::Flac ? "libFLAC" : "libopusenc") + ")";
    }
    switch (options.type) {
        case FileType::Wav:
            if (format_text == "s24") return std::string("--format s24: WAV takes f32 or s16");
            options.format = format_text == "s16" ? OutputFormat::S16 : OutputFormat::F32;
            break;
        case FileType::Flac:
            if (format_text == "f32") {
                return std::string("--format f32: FLAC holds integers; take s16 or s24");
            }
            options.format = format_text == "s24" ? OutputFormat::S24 : OutputFormat::S16;
            break;
        case FileType::Opus:
            if (!format_text.empty()) {
                return "--format " + format_text +
                       ": an Opus file has no sample format (its size is --bitrate)";
            }
            options.format = OutputFormat::F32;
            break;
    }
    return std::nullopt;
}

// -o -: the one output on standard output, as WAV or bare PCM.
std::optional<std::string> check_stdout(const Options& options, bool bitrate_given) {
    if (!options.to_stdout) {
        if (options.raw) return std::string("--raw goes with -o - (standard output) only");
        return std::nullopt;
    }
    if (options.json) {
        return std::string("--json cannot be combined with -o -: both need standard output");
    }
    if (!options.output_dir.empty()) {
        return std::string("--output-dir cannot be combined with -o - (standard output)");
    }
    if (options.type != FileType::Wav || bitrate_given) {
        return std::string("-o - streams WAV (or --raw PCM): no --type flac or opus");
    }
    if (options.channels == 1 && !options.mic_only && !options.sys_only) {
        return std::string("-o - streams one output: add --mic-only, --sys-only or --channels 2");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_rate(std::uint32_t rate) {
    if (rate_supported(rate)) return std::nullopt;
    std::string near;
    for (std::uint32_t r : supported_rates_near(rate)) {
        near += (near.empty() ? "" : " and ") + std::to_string(r);
    }
    return "invalid rate " + std::to_string(rate) + " Hz; the nearest supported: " + near +
           ". Supported: 8000 to 48000 Hz with no prime factor above 7 and a factor of 50 or "
           "more in common with both 48000 and 44100 (8000, 11025, 12000, 16000, 22050, 24000, "
           "32000, 44100, 48000 and others)";
}

std::variant<Options, Exit> parse_options(int argc, const char* const* argv) {
    Options options;
    std::string duration_text;
    std::string format_text;
    std::string type_text;
    std::string bitrate_text;

    CLI::App app{"Records the microphone and the system audio into two separate WAV files.",
                 "capture"};
    app.set_version_flag("--version", std::string("capture ") + kVersion);
    app.formatter(std::make_shared<HelpFormatter>());
    app.footer(kFooter);
    app.add_option("-d,--duration", duration_text,
                   "Record this long and stop: 90, 1m30s, 1:30:00 (default: until stopped)")
        ->option_text("DURATION");
    app.add_option("-o,--output", options.prefix,
                   "Write PREFIX-mic.wav and PREFIX-sys.wav, or PREFIX.wav with --channels 2 "
                   "(default: capture-YYYYMMDD-HHMMSS; a PREFIX ending in / is a folder for "
                   "the default names; a .wav, .flac or .opus it ends in is left out and "
                   "chooses the type; - streams one track, or --channels 2, to standard "
                   "output as WAV)")
        ->option_text("PREFIX");
    app.add_option("-O,--output-dir", options.output_dir,
                   "Write the files into this folder, which must exist (-o is then a prefix "
                   "inside it)")
        ->option_text("DIR");
    app.add_flag("-f,--force", options.force,
                 "Replace existing regular files; a symbolic link in a file's place is refused, "
                 "never written through");
    auto* mic_only = app.add_flag("--mic-only", options.mic_only,
                                  "Record the microphone only (not with --sys-only)");
    auto* sys_only = app.add_flag("--sys-only", options.sys_only,
                                  "Record the system audio only (not with --mic-only)");
    mic_only->excludes(sys_only);
    app.add_option("--rate", options.rate, "Output sample rate in Hz (default 16000)")
        ->option_text("HZ");
    app.add_option("--type", type_text,
                   "File type: wav (default), flac (lossless) or opus (small); an extension "
                   "given to -o (call.flac) chooses it too")
        ->check(CLI::IsMember({"wav", "flac", "opus"}))
        ->option_text("wav|flac|opus");
    app.add_option("--format", format_text,
                   "Sample format: WAV f32 (default) or s16; FLAC s16 (default) or s24")
        ->check(CLI::IsMember({"f32", "s16", "s24"}))
        ->option_text("f32|s16|s24");
    app.add_option("--bitrate", bitrate_text,
                   "Opus bits per second of each track, 6k to 256k (default 32k, tuned for voice)")
        ->option_text("BPS");
    app.add_flag("--raw", options.raw,
                 "With -o -: bare little-endian PCM on standard output, no WAV header");
    app.add_option("--channels", options.channels,
                   "1 (default): a file per track; 2: one file PREFIX.wav, the microphone on "
                   "the left and the system audio on the right")
        ->check(CLI::IsMember({1, 2}))
        ->option_text("1|2");
    app.add_flag("--list-devices", options.list_devices,
                 "List the microphones and outputs, then exit");
    app.add_option("--mic", options.mic_device, "Record this microphone (see --list-devices)")
        ->option_text("NAME");
    app.add_option("--sys", options.sys_device,
                   "Record what this output plays (see --list-devices)")
        ->option_text("NAME");
    app.add_flag("--no-follow", options.no_follow,
                 "Stay on the devices the recording started with: no following of the default "
                 "devices, no reopening after a device error");
    app.add_flag("--no-drift-correction", options.no_drift_correction,
                 "Only measure each device's clock drift; do not change the ratio to hold the "
                 "tracks to the system clock");
    app.add_flag("--echo-cancel", options.echo_cancel,
                 "Take the echo of what the speakers play out of the microphone track (for "
                 "speakers, not headphones); the system track is unchanged");
    app.add_flag("--keep-raw-mic", options.keep_raw_mic,
                 "With --echo-cancel: also write the microphone as it came, PREFIX-mic-raw.wav");
    app.add_option("--backend", options.backend,
                   "Linux: talk to the sound server through this backend (default: pipewire "
                   "where its daemon manages audio, else pulse; also the CAPTURE_BACKEND "
                   "variable)")
        ->check(CLI::IsMember({"pulse", "pipewire"}))
        ->envname("CAPTURE_BACKEND")
        ->option_text("pulse|pipewire");
    app.add_flag("-q,--quiet", options.quiet, "No status line");
    app.add_flag("--progress", options.progress,
                 "Print a plain line every 10 s on standard error (elapsed time, levels, "
                 "dropped samples, warnings), for logs and services where no status line shows");
    app.add_flag("--json", options.json, "Print the summary as JSON on standard output");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = app.exit(error, out, err);
        if (code == 0) return Exit{0, out.str(), err.str()};
        return Exit{kExitUsage, out.str(),
                    "[capture] " + usage_text(app, error) +
                        "\n[capture] run with --help for more information\n"};
    }

    auto usage = [](std::string message) {
        return Exit{kExitUsage, "",
                    "[capture] " + message + "\n[capture] run with --help for more information\n"};
    };
    // An empty value ("", --mic=) would pass for the default or for none at all.
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_type_size() == 0 || opt->count() == 0) continue;
        for (const std::string& value : opt->results()) {
            if (!value.empty()) continue;
            const std::string option = "--" + opt->get_lnames().front();
            return usage(option + ": " + empty_value(option));
        }
    }
    if (!duration_text.empty()) {
        auto duration = parse_duration(duration_text);
        if (!duration) return usage("--duration: " + duration.error());
        options.duration = *duration;
    }
    if (!options.output_dir.empty() && options.prefix != "-") {
        if (auto error = place_in_output_dir(options)) return usage(*error);
    }
    options.to_stdout = options.prefix == "-";
    if (auto error = settle_type_and_format(options, type_text, format_text)) {
        return usage(*error);
    }
    if (!bitrate_text.empty()) {
        if (options.type != FileType::Opus) return usage("--bitrate goes with --type opus only");
        const auto bitrate = parse_bitrate(bitrate_text);
        if (!bitrate) {
            return usage("--bitrate: expected " + std::string(accepted("--bitrate")) + " (not \"" +
                         bitrate_text + "\")");
        }
        options.bitrate = *bitrate;
    }
    if (auto error = check_stdout(options, !bitrate_text.empty())) return usage(*error);
    if (auto error = check_rate(options.rate)) return usage("--rate: " + *error);
    if (options.channels == 2 && (options.mic_only || options.sys_only)) {
        return usage(std::string("--channels 2 puts both tracks in one file: it cannot be "
                                 "combined with ") +
                     (options.mic_only ? "--mic-only" : "--sys-only"));
    }
    if (options.keep_raw_mic && !options.echo_cancel) {
        return usage("--keep-raw-mic goes with --echo-cancel only");
    }
    if (options.echo_cancel && (options.mic_only || options.sys_only)) {
        return usage(std::string("--echo-cancel takes the system audio out of the microphone: it "
                                 "cannot be combined with ") +
                     (options.mic_only ? "--mic-only" : "--sys-only"));
    }
    if (options.echo_cancel && !echo_cancel_available()) {
        return usage(
            "--echo-cancel: this build has no echo canceller (it was built without "
            "webrtc-audio-processing or speexdsp)");
    }
    if (options.mic_only && !options.sys_device.empty()) {
        return usage("--sys cannot be combined with --mic-only");
    }
    if (options.sys_only && !options.mic_device.empty()) {
        return usage("--mic cannot be combined with --sys-only");
    }
    return options;
}

std::string_view extension_of(FileType type) {
    switch (type) {
        case FileType::Flac:
            return ".flac";
        case FileType::Opus:
            return ".opus";
        case FileType::Wav:
            break;
    }
    return ".wav";
}

std::optional<FileType> type_of_name(const std::string& name) {
    for (const FileType type : {FileType::Wav, FileType::Flac, FileType::Opus}) {
        const std::string_view extension = extension_of(type);
        if (name.size() <= extension.size()) continue;
        std::string tail = name.substr(name.size() - extension.size());
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char before = name[name.size() - extension.size() - 1];
        if (tail == extension && before != '/' && before != '\\') return type;
    }
    return std::nullopt;
}

std::string track_path(const std::string& prefix, Track track, FileType type) {
    return prefix + (track == Track::Mic ? "-mic" : "-sys") + std::string(extension_of(type));
}

std::string raw_mic_path(const std::string& prefix, FileType type) {
    return prefix + "-mic-raw" + std::string(extension_of(type));
}

std::string stereo_path(const std::string& prefix, FileType type) {
    return prefix + std::string(extension_of(type));
}

// The text has one-second resolution, so two times within the same second give the same prefix.
// localtime_r fills a local tm instead of the shared one that localtime uses.
std::string default_prefix(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "capture-%Y%m%d-%H%M%S", &local);
    return text;
}

OutputBase output_base(const std::string& given, std::chrono::system_clock::time_point now) {
    if (given.empty()) return {default_prefix(now), true};
    if (given.back() == '/' || given.back() == '\\') return {given + default_prefix(now), true};
    if (const auto type = type_of_name(given)) {
        return {given.substr(0, given.size() - extension_of(*type).size()), false};
    }
    return {given, false};
}

}  // namespace capture::app
