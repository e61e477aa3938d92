#pragma once

// The capture library's public interface: record the microphone and the system audio into two
// separate tracks, watch their levels and health while they run, and stop for a summary.
//
//     auto recording = capture::Recording::start({.mic_path = "call-mic.wav",
//                                                 .system_path = "call-sys.wav"});
//     if (!recording) { std::cerr << recording.error() << '\n'; return 1; }
//     ... recording->levels(), recording->next_event() ...
//     capture::Summary summary = recording->stop();
//
// Needs C++23 (std::expected). Link with the CMake target capture::capture or pkg-config's
// `capture`. Where the library's messages go: capture/log.hpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/log.hpp"

namespace capture {

enum class Track { Mic, System };

// How samples are stored in the files.
enum class OutputFormat {
    F32,  // 32-bit float, WAVE_FORMAT_EXTENSIBLE header (WAV only)
    S16,  // 16-bit integer PCM, plain 44-byte header; rounded to nearest and clipped
    S24,  // 24-bit integers, the same rounding (FLAC only)
};

// The kind of file (or stream) the tracks go into.
enum class FileType {
    Wav,   // samples as `format` says (F32 or S16)
    Flac,  // lossless through libFLAC, S16 or S24; STREAMINFO completed at the end
    Opus,  // Ogg Opus through libopusenc at `bitrate`, tuned for voice (`format` unused)
};

// Whether this build of the library has the encoder of `type` (WAV always). Any thread.
bool file_type_built_in(FileType type);

// Receives the bytes of the one output in file order, on the library's mixer thread; returns
// false when they could not be taken (a reader that went away), which ends the output: later
// bytes are not offered, and the track's summary is incomplete with `error` the sink's reason.
using ByteSink = std::function<bool(std::span<const std::uint8_t> bytes, std::string& reason)>;

struct RecorderOptions {
    bool record_mic = true;
    bool record_system = true;
    std::string mic_device;     // a microphone as a DeviceList shows it (name, id or a description
                                // only it has); empty for the default microphone
    std::string system_device;  // an output, likewise; empty for the default output
    std::string mic_path = "capture-mic.wav";
    std::string system_path = "capture-sys.wav";
    // 1: each track in a file of its own (mic_path, system_path). 2: both tracks in one
    // two-channel file at stereo_path, the microphone left and the system audio right, frame n
    // holding sample n of each (needs both tracks, and no sample sink). If one track falls more
    // than 10 s behind the other (a device that stalls), it is written as silence for what no
    // longer fits, which is where its gap of silence goes on the timeline; at the end the shorter
    // channel is padded with silence.
    std::uint16_t channels = 1;
    std::string stereo_path = "capture.wav";
    // A file already at one of the paths: false (the default) leaves it alone and start() fails,
    // its error beginning with kFileInTheWay; true replaces an existing regular file. Either way
    // a symbolic link, or anything else than a regular file, is never written to: start() fails.
    bool overwrite = false;
    // When set, no file is written: each track's converted mono samples are handed here instead,
    // on the library's mixer thread, in order, a few times a second. Keep it short.
    std::function<void(Track, std::span<const float>)> sample_sink;
    // Output rate in Hz, 8000 to 48000, one the converter reaches exactly from every input rate
    // of the run (8000, 16000, 22050, 24000, 32000, 44100 and 48000 always do).
    std::uint32_t rate = 16000;
    OutputFormat format = OutputFormat::F32;
    FileType type = FileType::Wav;
    std::uint32_t bitrate = 32000;  // Opus, in bits per second (6000 to 256000)
    // When set, no file is written: the one output (a recording of one track, or channels 2)
    // goes here as the bytes of a file of `type`, a few times a second. A WAV stream starts with
    // the header of a stream of unknown length (both sizes 0xFFFFFFFF, as ffmpeg and sox write
    // to a pipe), or with `raw` has no header at all (little-endian samples, interleaved); a
    // FLAC stream keeps STREAMINFO's length unknown.
    ByteSink byte_sink;
    bool raw = false;
    // When set, each track holds exactly this much audio at most (rate × length samples);
    // later audio is dropped. health().samples_written tells when a track is full.
    std::optional<std::chrono::milliseconds> length;
    // Keep recording across device changes: after a stream error, or when the default input
    // changes, the microphone reopens on the current default (or on the chosen device once it
    // is back); system audio follows the default output and reconnects after its stream fails
    // or stalls or the sound server restarts. Each change is an event and an entry in the
    // summary. Off, both tracks stay on the devices they started with, and a microphone error
    // ends its track.
    bool follow = true;
    // Hold each track to the monotonic clock by changing its sampling ratio by at most 1000 ppm
    // (see TrackDrift). Off, the drift is only measured, and a device whose clock is fast or
    // slow makes its track longer or shorter than the recording by that much.
    bool correct_drift = true;
    // Take the echo of what the machine plays out of the microphone track, with the system
    // track (unchanged) as the reference; for speakers, not headphones. A far end that is not
    // played through this machine's output cannot be taken out. Needs both tracks; start()
    // fails where the library was built without a canceller (echo_cancel_available()).
    bool echo_cancel = false;
    // With echo_cancel and a path: the microphone as it came goes into this file as well (one
    // channel, same rate and format, created like the others).
    std::string raw_mic_path;
};

// Whether this build of the library can cancel echo (RecorderOptions::echo_cancel). Any thread.
bool echo_cancel_available() noexcept;

// The start of Recording::start's error when something is where a file of the recording goes: a
// name taken (without `overwrite`), a symbolic link, or something else than a regular file.
// Nothing was recorded then.
inline constexpr std::string_view kFileInTheWay = "file in the way: ";
// The start of Recording::start's error when a file of the recording could not be created for
// another reason (a missing folder, no permission), e.g. "cannot create rec/x-mic.wav: No such
// file or directory (os error 2)". Nothing was recorded then, and no file of the run is left.
inline constexpr std::string_view kCannotCreate = "cannot create ";

// Whether `rate` may be asked for: 8000 to 48000 Hz, with no prime factor above 7, sharing a
// factor of 50 or more with both 48000 and 44100 Hz (162 rates, 8000, 11025, 16000, 22050,
// 32000, 44100 and 48000 among them), so that the converters from system audio's 48 kHz and from
// microphones of either rate family step in units of at most 20 ms and are set up in a few
// milliseconds. Arithmetic only, in microseconds. Recording::start still fails when a
// microphone's rate cannot reach it. Any thread.
bool rate_supported(std::uint32_t rate);
// The supported rates nearest to `rate`: the highest below it and the lowest above it, where
// there are such, in increasing order; `rate` alone when it is supported. Any thread.
std::vector<std::uint32_t> supported_rates_near(std::uint32_t rate);

struct TrackLevel {
    float rms = 0.0f;   // linear RMS over the last quarter second
    float peak = 0.0f;  // largest magnitude over the last quarter second
};

struct LevelSnapshot {
    TrackLevel mic;
    TrackLevel system;
    std::uint64_t sequence = 0;  // 0 before the first publication, then counts up
};

struct TrackHealth {
    bool recorded = false;  // false for a track that is not part of the recording
    // Time since the track last delivered audio; empty before the first delivery. The
    // microphone's is measured at the quarter-second level publications.
    std::optional<std::chrono::milliseconds> since_last_delivery;
    std::uint64_t dropped_samples = 0;  // samples lost because the recorder fell behind
    std::uint64_t samples_written = 0;  // samples written to the file (or the sink) so far
    std::uint64_t samples_wanted = 0;   // rate × length with a length, else 0
    // Samples the device delivered that were not numbers (NaN, ±Inf), written as silence.
    std::uint64_t non_finite_samples = 0;
    // Samples beyond full scale that the 16-bit output clipped so far.
    std::uint64_t clipped_samples = 0;
};

struct Event {
    enum class Kind {
        DeviceError,   // the device reported a stream error
        Silence,       // 10 s of nothing but digital silence
        NoDelivery,    // system audio delivered nothing for 2 s
        Dropped,       // samples were lost
        DeviceChange,  // the track moved to another device, or its stream was opened again
        WriteFailed,   // the track's file refused a write (a full disk, say): it stops growing
        NonFinite,     // the device delivered samples that were not numbers: written as silence
        Recovered,     // the condition of an earlier Silence or NoDelivery event ended
        Clipped,       // samples beyond full scale were clipped in 16-bit output (once a track)
    };
    Kind kind = Kind::DeviceError;
    Track track = Track::Mic;
    std::string text;  // one line for a person
    // With Recovered: the kind of the event whose condition ended.
    Kind ended = Kind::DeviceError;
    // When it was noticed, in seconds since the start of the recording.
    double at_seconds = 0.0;
};

// What a warning of TrackSummary::warnings was about, when it came and when its condition ended.
struct WarningDetail {
    Event::Kind kind = Event::Kind::DeviceError;
    double at_seconds = 0.0;  // since the start of the recording
    // Set when the condition ended during the recording: sound or deliveries again after
    // Silence or NoDelivery, the device reopened after DeviceError. Empty for warnings about a
    // moment (Dropped, NonFinite, Clipped) and for conditions that lasted to the end.
    std::optional<double> ended_at_seconds;
};

// A stretch of silence standing in for audio the device did not deliver, so that the track stays
// on the recording's timeline.
struct TrackGap {
    enum class Cause {
        LateStart,      // the device's first sample came after the recording began
        DeviceGone,     // the stream failed or the device went away (and came back, or not)
        ServerRestart,  // the sound server went away and came back
        RingFull,       // the recorder fell behind
        Stalled,        // the stream stopped delivering while it was open
        Paused,         // lost while the whole process was stopped (Ctrl-Z, SIGSTOP)
        DeviceChanged,  // the track moved to another device (a new default) that still worked
    };
    std::uint64_t start = 0;   // first silent sample
    std::uint64_t length = 0;  // samples of silence
    Cause cause = Cause::LateStart;
};

// "late_start", "device_gone", "server_restart", "ring_full", "stalled", "paused" or
// "device_changed": the word the summaries of `capture` print.
std::string_view to_string(TrackGap::Cause cause) noexcept;

// A track's stream opened again, on the same device or another one.
struct DeviceChange {
    enum class Reason {
        DefaultChanged,   // the default device changed: the track follows it
        Reconnected,      // after a stream error
        Stalled,          // the stream had stopped delivering
        ServerRestarted,  // the sound server went away and came back
    };
    double at_seconds = 0.0;  // since the start of the recording
    std::string device;       // what the track records from then on
    Reason reason = Reason::DefaultChanged;
};

// "default changed", "reconnected", "stalled" or "server restarted": the words the summaries of
// `capture` print.
std::string_view to_string(DeviceChange::Reason reason) noexcept;

// How a track was held to the monotonic clock: its device's clock, measured from its deliveries,
// and the small change of the track's sampling ratio that made up the difference.
struct TrackDrift {
    bool estimated = false;  // false until a stream has delivered for a few seconds
    double ppm = 0.0;        // the device's clock against the monotonic clock; > 0: fast
    // Samples the ratio added to the track while it stretched it, and removed while it shrank
    // it (rounded), and the net of the two (added - removed, in samples).
    std::uint64_t samples_added = 0;
    std::uint64_t samples_removed = 0;
    double net_samples = 0.0;
    double max_ratio_ppm = 0.0;  // the largest |ratio - 1| applied, in ppm (at most 1000)
};

// What the echo cancellation of the microphone track did.
struct EchoSummary {
    // Echo return loss enhancement in dB: the microphone's energy over the cancelled track's
    // while the system audio played, from 2 s after the start and after each reset (near-end
    // speech in those moments counts too, so double talk lowers it). None if the system audio
    // never played long enough.
    std::optional<double> erle_db;
    // The echo path's delay found (what the machine played, back in the microphone), in ms.
    std::optional<double> delay_ms;
    double measured_seconds = 0.0;  // the audio the ERLE covers
    std::uint32_t resets = 0;       // the canceller started again after a device change
    std::string library;            // the canceller's library
    std::string raw_path;           // the raw microphone's file, or empty
};

struct TrackSummary {
    Track track = Track::Mic;
    std::string path;  // empty with a sample sink; the shared file with two channels
    std::string device;
    std::uint32_t rate = 0;
    OutputFormat format = OutputFormat::F32;
    std::uint64_t samples = 0;  // samples written (or handed to the sink); with two channels,
                                // the track's own samples in its channel
    double seconds = 0.0;
    std::uint64_t dropped_samples = 0;
    bool complete = true;               // false when writing or finishing the file failed
    std::vector<std::string> warnings;  // the events' texts, in order (no DeviceChange, Recovered)
    std::vector<TrackGap> gaps;         // in order
    std::uint64_t unlisted_gaps = 0;    // gaps beyond the list's room, counted only
    std::vector<DeviceChange> device_changes;
    // With two channels, the track's channel in the shared file: 1 left, 2 right; else 0.
    std::uint16_t channel = 0;
    TrackDrift drift;
    std::uint64_t non_finite_samples = 0;  // not numbers (NaN, ±Inf) from the device, written as 0
    // Why writing or finishing the file failed, e.g. "No space left on device"; empty when
    // nothing failed.
    std::string error;
    std::vector<WarningDetail> warning_details;  // one per entry of `warnings`, in the same order
    // Samples beyond full scale that the 16-bit output clipped (always 0 for f32 files).
    std::uint64_t clipped_samples = 0;
    // The microphone's echo cancellation, when it ran.
    std::optional<EchoSummary> echo;
};

// The one file of a two-channel recording.
struct FileSummary {
    std::string path;
    std::uint16_t channels = 2;
    std::uint32_t rate = 0;
    OutputFormat format = OutputFormat::F32;
    std::uint64_t frames = 0;  // frames on file: the longer channel's samples
    double seconds = 0.0;
    bool complete = true;  // both tracks complete
};

struct Summary {
    std::vector<TrackSummary> tracks;  // microphone first, when recorded
    std::optional<FileSummary> file;   // set with two channels
};

struct Device {
    std::string name;  // what RecorderOptions' mic_device / system_device take
    std::string description;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::string format;
    bool is_default = false;
    std::string id;  // a unique id that chooses it as well (macOS: the device's UID), or empty
};

struct DeviceList {
    std::vector<Device> microphones;
    std::vector<Device> outputs;  // recording one records what it plays
    // False where the system audio is everything the machine plays (macOS): then `outputs` is
    // for information, and system_device must stay empty.
    bool outputs_choosable = true;
};

// What the platform's audio layer offers. Caller's thread; may wait for the sound server.
std::expected<DeviceList, std::string> list_devices();

// A running recording. Move-only. Its methods may be called from one thread at a time; none of
// them blocks except start() and stop().
class Recording {
  public:
    // Starts the system audio, then the microphone, then opens the files; all or nothing. The
    // error names the failed step, and nothing is left running.
    static std::expected<Recording, std::string> start(RecorderOptions options);

    Recording(Recording&&) noexcept;
    Recording& operator=(Recording&&) noexcept;
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    // Stops a recording that was not stopped, discarding its summary.
    ~Recording();

    // The latest levels, published about four times a second.
    [[nodiscard]] LevelSnapshot levels() const;
    [[nodiscard]] TrackHealth health(Track track) const;
    // The device the track records from now, by its name as list_devices() shows it: the one it
    // started on, or the latest one a DeviceChange event moved it to (taken with next_event()).
    // Empty for a track not recorded.
    [[nodiscard]] std::string device(Track track) const;
    // The oldest event not yet taken, if any. Never waits.
    std::optional<Event> next_event();
    // Stops capture, writes what is left, finishes the files and releases the devices.
    // Call once.
    Summary stop();

    struct Impl;

  private:
    explicit Recording(std::unique_ptr<Impl> impl);
    friend struct RecordingAccess;
    std::unique_ptr<Impl> impl_;
};

}  // namespace capture
