#include "app/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "fakes/test_files.hpp"

namespace capture::app {
namespace {

std::variant<Options, Exit> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "capture");
    return parse_options(static_cast<int>(args.size()), args.data());
}

Options parsed(std::vector<const char*> args) {
    auto result = parse(args);
    if (auto* exit = std::get_if<Exit>(&result)) {
        ADD_FAILURE() << "exit " << exit->status << ": " << exit->err;
        return {};
    }
    return std::get<Options>(result);
}

TEST(Options, DefaultsRecordBothTracksUntilStopped) {
    const Options o = parsed({});
    EXPECT_FALSE(o.duration);
    EXPECT_TRUE(o.prefix.empty());
    EXPECT_FALSE(o.mic_only || o.sys_only || o.force || o.quiet || o.json || o.list_devices ||
                 o.no_follow || o.no_drift_correction);
    EXPECT_EQ(o.rate, 16000u);
    EXPECT_EQ(o.format, OutputFormat::F32);
    EXPECT_EQ(o.channels, 1u);
}

TEST(Options, EveryOptionLandsInItsField) {
    const Options o = parsed({"-d", "1m30s", "-o", "calls/monday", "-f", "--mic-only", "--rate",
                              "48000", "--format", "s16", "--mic", "usb-mic", "-q", "--json",
                              "--no-follow", "--no-drift-correction"});
    EXPECT_EQ(o.duration, std::chrono::milliseconds(90'000));
    EXPECT_EQ(o.prefix, "calls/monday");
    EXPECT_TRUE(o.force && o.mic_only && o.quiet && o.json && o.no_follow && o.no_drift_correction);
    EXPECT_EQ(o.rate, 48000u);
    EXPECT_EQ(o.format, OutputFormat::S16);
    EXPECT_EQ(o.mic_device, "usb-mic");

    const Options l = parsed(
        {"--duration=2h", "--output=x", "--sys", "speakers", "--sys-only", "--list-devices"});
    EXPECT_EQ(l.duration, std::chrono::hours(2));
    EXPECT_EQ(l.sys_device, "speakers");
    EXPECT_TRUE(l.sys_only && l.list_devices);

    EXPECT_EQ(parsed({"--channels", "2"}).channels, 2u);
    EXPECT_EQ(parsed({"--channels=1", "--mic-only"}).channels, 1u);

    if (echo_cancel_available()) {
        const Options e = parsed({"--echo-cancel", "--keep-raw-mic"});
        EXPECT_TRUE(e.echo_cancel && e.keep_raw_mic);
        EXPECT_FALSE(parsed({"--echo-cancel"}).keep_raw_mic);
    }
}

// The file type from --type or -o's extension, each type's sample formats and its default, the
// bitrate, and standard output.
TEST(Options, TypeFormatBitrateAndStandardOutput) {
    struct Case {
        std::vector<const char*> args;
        FileType type;
        OutputFormat format;
        std::uint32_t bitrate;
    };
    const Case cases[] = {
        {{}, FileType::Wav, OutputFormat::F32, 32000},
        {{"--type", "flac"}, FileType::Flac, OutputFormat::S16, 32000},
        {{"--type", "flac", "--format", "s24"}, FileType::Flac, OutputFormat::S24, 32000},
        {{"-o", "call.FLAC"}, FileType::Flac, OutputFormat::S16, 32000},
        {{"-o", "call.flac", "--type", "flac"}, FileType::Flac, OutputFormat::S16, 32000},
        {{"-o", "call.opus"}, FileType::Opus, OutputFormat::F32, 32000},
        {{"--type", "opus", "--bitrate", "24k"}, FileType::Opus, OutputFormat::F32, 24000},
        {{"--type", "opus", "--bitrate", "64000"}, FileType::Opus, OutputFormat::F32, 64000},
        {{"-o", "call.wav", "--format", "s16"}, FileType::Wav, OutputFormat::S16, 32000},
    };
    for (const Case& c : cases) {
        if (!file_type_built_in(c.type)) continue;
        const Options o = parsed(c.args);
        EXPECT_EQ(o.type, c.type) << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(o.format, c.format) << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(o.bitrate, c.bitrate) << (c.args.empty() ? "" : c.args.back());
    }
    const Options piped = parsed({"-o", "-", "--mic-only", "--raw", "--format", "s16"});
    EXPECT_TRUE(piped.to_stdout && piped.raw);
    EXPECT_TRUE(parsed({"-o", "-", "--channels", "2"}).to_stdout);
}

TEST(Options, TypesRefuseWhatTheyCannotHoldAndStandardOutputWhatItCannotTake) {
    struct Case {
        std::vector<const char*> args;
        const char* message;             // the first line on standard error
        FileType needs = FileType::Wav;  // a build without that encoder refuses it first
    };
    const Case cases[] = {
        {{"--type", "flac", "--format", "f32"},
         "[capture] --format f32: FLAC holds integers; take s16 or s24",
         FileType::Flac},
        {{"-o", "x.opus", "--format", "s16"},
         "[capture] --format s16: an Opus file has no sample format (its size is --bitrate)",
         FileType::Opus},
        {{"-o", "x.flac", "--type", "opus"},
         "[capture] --type opus does not match the .flac of "
         "--output"},
        {{"--bitrate", "32k"}, "[capture] --bitrate goes with --type opus only"},
        {{"--type", "opus", "--bitrate", "5k"},
         "[capture] --bitrate: expected bits per second, e.g. 32k or 24000 (6k to 256k) (not "
         "\"5k\")",
         FileType::Opus},
        {{"--type", "opus", "--bitrate", "32kb"},
         "[capture] --bitrate: expected bits per second, e.g. 32k or 24000 (6k to 256k) (not "
         "\"32kb\")",
         FileType::Opus},
        {{"-o", "-"},
         "[capture] -o - streams one output: add --mic-only, --sys-only or "
         "--channels 2"},
        {{"-o", "-", "--mic-only", "--json"},
         "[capture] --json cannot be combined with -o -: both need standard output"},
        {{"-o", "-", "--mic-only", "--type", "flac"},
         "[capture] -o - streams WAV (or --raw PCM): no --type flac or opus",
         FileType::Flac},
        {{"--raw"}, "[capture] --raw goes with -o - (standard output) only"},
    };
    for (const Case& c : cases) {
        if (!file_type_built_in(c.needs)) continue;
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<Exit>(result)) << c.message;
        const Exit& exit = std::get<Exit>(result);
        EXPECT_EQ(exit.status, kExitUsage) << c.message;
        EXPECT_EQ(exit.err.substr(0, exit.err.find('\n')), c.message);
    }
}

TEST(Options, HelpAndVersionGoToStandardOutputWithStatus0) {
    for (const char* flag : {"-h", "--help", "--version"}) {
        auto result = parse({flag});
        ASSERT_TRUE(std::holds_alternative<Exit>(result)) << flag;
        const Exit& exit = std::get<Exit>(result);
        EXPECT_EQ(exit.status, 0) << flag;
        EXPECT_TRUE(exit.err.empty()) << flag;
        EXPECT_FALSE(exit.out.empty()) << flag;
    }
    const Exit help = std::get<Exit>(parse({"--help"}));
    for (const char* text :
         {"--duration", "--list-devices", "--channels", "PREFIX.wav", "Exit status", "101"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(std::get<Exit>(parse({"--version"})).out,
              std::string("capture ") + CAPTURE_VERSION + "\n");
}

TEST(Options, UsageErrorsExitWith2AndNameTheProblem) {
    struct Case {
        std::vector<const char*> args;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "--bogus"},
        {{"-d", "soon"}, "soon"},
        {{"-d", "0"}, "more than 0"},
        {{"-d"}, "duration"},
        {{"--rate", "96000"}, "96000"},
        {{"--rate", "7999"}, "7999"},
        {{"--rate", "fast"}, "rate"},
        {{"--format", "s24"}, "s24"},
        {{"--mic-only", "--sys-only"}, "--mic-only cannot be combined with --sys-only"},
        {{"--mic-only", "--sys", "x"}, "--sys"},
        {{"--sys-only", "--mic", "x"}, "--mic"},
        {{"stray"}, "stray"},
        {{"--channels", "3"}, "3"},
        {{"--channels", "0"}, "0"},
        {{"--channels", "stereo"}, "stereo"},
        {{"--channels", "2", "--mic-only"}, "--mic-only"},
        {{"--sys-only", "--channels", "2"}, "--sys-only"},
        {{"--keep-raw-mic"}, "--keep-raw-mic goes with --echo-cancel only"},
        {{"--echo-cancel", "--mic-only"}, "--mic-only"},
        {{"--sys-only", "--echo-cancel"}, "--sys-only"},
    };
    for (const Case& c : cases) {
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<Exit>(result)) << c.args[0];
        const Exit& exit = std::get<Exit>(result);
        EXPECT_EQ(exit.status, kExitUsage) << c.args[0];
        EXPECT_TRUE(exit.out.empty()) << c.args[0];
        EXPECT_NE(exit.err.find(c.mentions), std::string::npos) << exit.err;
    }
}

// CLI11's own words ("Could not convert", "At Most 1 required") never reach the user: each
// message names the option and what it takes; an empty value is refused rather than taken for
// the default.
TEST(Options, BadArgumentsGetTheProgramsOwnWords) {
    struct Case {
        std::vector<const char*> args;
        std::string message;  // the first line on standard error
    };
    const std::vector<Case> cases = {
        {{"--rate", "-1"},
         "[capture] --rate: expected a whole number of Hz, e.g. 16000 (not \"-1\")"},
        {{"--rate", "x"},
         "[capture] --rate: expected a whole number of Hz, e.g. 16000 (not \"x\")"},
        {{"--rate"}, "[capture] --rate: needs a value: a whole number of Hz, e.g. 16000"},
        {{"--rate", "16000", "--rate", "8000"}, "[capture] --rate: given more than once"},
        {{"-d", "1", "--duration", "2"}, "[capture] --duration: given more than once"},
        {{"--channels", "3"}, "[capture] --channels: expected 1 or 2 (not \"3\")"},
        {{"--format", "s8"},
         "[capture] --format: expected f32 or s16 (WAV), s16 or s24 (FLAC) (not \"s8\")"},
        {{"--format", "s24"}, "[capture] --format s24: WAV takes f32 or s16"},
        {{"--type", "mp3"}, "[capture] --type: expected wav, flac or opus (not \"mp3\")"},
        {{"--backend", "alsa"}, "[capture] --backend: expected pulse or pipewire (not \"alsa\")"},
        {{"--sys-only", "--mic-only"}, "[capture] --mic-only cannot be combined with --sys-only"},
        {{"--bogus"}, "[capture] unknown option --bogus"},
        {{"stray"}, "[capture] unexpected argument stray: capture takes options only"},
        {{"--channels", ""}, "[capture] --channels: empty value; expected 1 or 2"},
        {{"--rate="}, "[capture] --rate: needs a value: a whole number of Hz, e.g. 16000"},
        {{"-d", ""},
         "[capture] --duration: empty value; expected a length such as 90, 2.5, 1m30s or 1:30:00"},
        {{"-o", ""},
         "[capture] --output: empty value; expected a file name prefix, e.g. calls/monday"},
        {{"--mic", ""},
         "[capture] --mic: empty value; expected a microphone's name or id (see --list-devices)"},
        {{"--sys", ""},
         "[capture] --sys: empty value; expected an output's name (see --list-devices)"},
        {{"--format", ""},
         "[capture] --format: empty value; expected f32 or s16 (WAV), s16 or s24 (FLAC)"},
    };
    for (const Case& c : cases) {
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<Exit>(result)) << c.message;
        const Exit& exit = std::get<Exit>(result);
        EXPECT_EQ(exit.status, kExitUsage) << c.message;
        EXPECT_EQ(exit.err.substr(0, exit.err.find('\n')), c.message);
        EXPECT_NE(exit.err.find("\n[capture] run with --help for more information\n"),
                  std::string::npos);
    }
}

// The help fits an 80-column terminal and names each value once, with no "Excludes:" or
// validator lists beside the options, and every exit status.
TEST(Options, HelpFitsEightyColumnsAndListsEveryExitStatus) {
    const std::string help = std::get<Exit>(parse({"--help"})).out;
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = std::min(help.find('\n', start), help.size());
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
        start = end + 1;
    }
    for (const char* absent : {"Excludes", ":{", "Env:", "TEXT"}) {
        EXPECT_EQ(help.find(absent), std::string::npos) << absent;
    }
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  101 "}) {
        EXPECT_NE(help.find(status), std::string::npos) << status;
    }
    for (const char* text : {"--format f32|s16|s24 ", "--type wav|flac|opus ", "--channels 1|2 ",
                             "not with --sys-only"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
}

TEST(Options, RatesTheConverterReachesFrom48kHz) {
    for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
        EXPECT_FALSE(check_rate(rate)) << rate;
    }
    for (std::uint32_t rate : {0u, 7999u, 48001u, 96000u}) EXPECT_TRUE(check_rate(rate)) << rate;
}

TEST(Options, PathsAndDefaultPrefix) {
    EXPECT_EQ(track_path("out/call", Track::Mic), "out/call-mic.wav");
    EXPECT_EQ(track_path("out/call", Track::System), "out/call-sys.wav");
    EXPECT_EQ(stereo_path("out/call"), "out/call.wav");
    EXPECT_EQ(track_path("call", Track::Mic, FileType::Flac), "call-mic.flac");
    EXPECT_EQ(stereo_path("call", FileType::Opus), "call.opus");
    const std::string prefix = default_prefix(std::chrono::system_clock::now());
    ASSERT_EQ(prefix.size(), std::string("capture-YYYYMMDD-HHMMSS").size()) << prefix;
    EXPECT_EQ(prefix.substr(0, 8), "capture-");
    EXPECT_EQ(prefix[16], '-');
}

TEST(Options, OutputBaseFromWhatMinusOGives) {
    const auto now = std::chrono::system_clock::now();
    const std::string fresh = default_prefix(now);
    struct Case {
        std::string given;
        std::string prefix;
        bool numbered;
    };
    const Case cases[] = {
        {"", fresh, true},
        {"call", "call", false},
        {"call.wav", "call", false},
        {"calls/monday.WAV", "calls/monday", false},
        {"dir/", "dir/" + fresh, true},
        {".wav", ".wav", false},  // a name that is only the extension stays a name
        {"dir/.wav", "dir/.wav", false},
        {"call.wave", "call.wave", false},
        {"call.flac", "call", false},
        {"talk.Opus", "talk", false},
        {"dir/.flac", "dir/.flac", false},
    };
    for (const Case& c : cases) {
        const OutputBase base = output_base(c.given, now);
        EXPECT_EQ(base.prefix, c.prefix) << c.given;
        EXPECT_EQ(base.numbered, c.numbered) << c.given;
    }
}

}  // namespace
}  // namespace capture::app

namespace capture::app {
namespace {

// -O puts the files in a folder that exists, -o's prefix inside it; anything else is a usage
// error that names the folder.
TEST(Options, OutputDirHoldsThePrefix) {
    test::TempDir dir;
    const std::string folder = dir.file("rec");
    std::filesystem::create_directory(folder);
    std::ofstream(dir.file("plain")) << "x";
    const std::string missing = dir.file("missing");
    const std::string plain = dir.file("plain");
    struct Case {
        std::vector<std::string> args;
        std::string prefix;  // empty: a usage error mentioning `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"-O", folder}, folder + "/", ""},
        {{"--output-dir", folder + "/", "-o", "call"}, folder + "/call", ""},
        {{"-O", folder, "-o", "sub/call.wav"}, folder + "/sub/call.wav", ""},
        {{"-O", missing}, "", "--output-dir: the folder " + missing + " does not exist"},
        {{"-O", plain, "-o", "x"}, "", "--output-dir: " + plain + " is not a folder"},
        {{"-O", folder, "-o", "/abs/call"}, "", "--output: /abs/call is an absolute path"},
        {{"-O", ""}, "", "--output-dir: empty value"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args;
        for (const std::string& a : c.args) args.push_back(a.c_str());
        auto result = parse(args);
        if (!c.prefix.empty()) {
            ASSERT_TRUE(std::holds_alternative<Options>(result)) << std::get<Exit>(result).err;
            EXPECT_EQ(std::get<Options>(result).prefix, c.prefix);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Exit>(result)) << c.error;
        const Exit& exit = std::get<Exit>(result);
        EXPECT_EQ(exit.status, kExitUsage);
        EXPECT_NE(exit.err.find("[capture] " + c.error), std::string::npos) << exit.err;
    }
}

}  // namespace
}  // namespace capture::app
