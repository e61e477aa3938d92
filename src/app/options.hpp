#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "capture/recorder.hpp"

namespace capture::app {

// Exit statuses of `capture`.
inline constexpr int kExitComplete = 0;
inline constexpr int kExitIncomplete = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStartFailed = 101;

// What the command line asks for.
struct Options {
    std::optional<std::chrono::milliseconds> duration;  // empty: until stopped
    std::string prefix;                                 // empty: the dated default
    // -O: the folder the files go into, -o's prefix inside it; folded into `prefix` by the
    // parser (a trailing "/" when no -o: the default names in that folder).
    std::string output_dir;
    bool force = false;
    bool mic_only = false;
    bool sys_only = false;
    std::uint32_t rate = 16000;
    OutputFormat format = OutputFormat::F32;  // WAV's default; FLAC's is S16
    FileType type = FileType::Wav;
    std::uint32_t bitrate = 32000;  // Opus, bits per second
    bool to_stdout = false;         // -o -: the one output streamed to standard output
    bool raw = false;               // with -o -: bare PCM, no header
    std::uint16_t channels = 1;     // 2: one file, the microphone left and the system audio right
    bool list_devices = false;
    std::string mic_device;
    std::string sys_device;
    bool quiet = false;
    bool progress = false;  // a plain line on standard error every 10 s
    bool json = false;
    bool no_follow = false;
    bool no_drift_correction = false;
    bool echo_cancel = false;   // the system audio's echo taken out of the microphone track
    bool keep_raw_mic = false;  // with echo_cancel: the microphone as it came, a file of its own
    std::string backend;  // empty: the platform's own choice (Linux: PipeWire when it answers)
};

// The program ends here: with this status, this text on standard output (help, version) and
// this one on standard error (a usage error).
struct Exit {
    int status = 0;
    std::string out;
    std::string err;
};

// Parses argv. Help and version end with status 0; any usage error (unknown option, bad value,
// conflicting options) with status 2 and a message that names the problem.
std::variant<Options, Exit> parse_options(int argc, const char* const* argv);

// Rates the recorder accepts before a device is known: 8000 to 48000 Hz, reachable exactly from
// system audio's 48 kHz. An error text otherwise.
std::optional<std::string> check_rate(std::uint32_t rate);

// The extension of a file type: ".wav", ".flac", ".opus".
std::string_view extension_of(FileType type);

// The file type an output name's extension chooses (any case), if it ends in one.
std::optional<FileType> type_of_name(const std::string& name);

// "<prefix>-mic.wav" and "<prefix>-sys.wav" (the type's extension).
std::string track_path(const std::string& prefix, Track track, FileType type = FileType::Wav);

// "<prefix>.wav": the one file of a two-channel recording (the type's extension).
std::string stereo_path(const std::string& prefix, FileType type = FileType::Wav);

// "<prefix>-mic-raw.wav": the microphone before echo cancellation (the type's extension).
std::string raw_mic_path(const std::string& prefix, FileType type = FileType::Wav);

// "capture-YYYYMMDD-HHMMSS" in local time.
std::string default_prefix(std::chrono::system_clock::time_point now);

// The prefix the files are named from, given -o's value (empty: none given): the default prefix
// when there is none, the default prefix inside the folder for a value ending in "/", and the
// value without a ".wav", ".flac" or ".opus" it ends in (so that "-o call.wav" writes
// call-mic.wav, not call.wav-mic.wav). `numbered`: a default name, which moves on to -2, -3... when
// taken.
struct OutputBase {
    std::string prefix;
    bool numbered = false;
};
OutputBase output_base(const std::string& given, std::chrono::system_clock::time_point now);

}  // namespace capture::app
