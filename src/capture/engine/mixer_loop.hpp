#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/echo/echo_stage.hpp"
#include "capture/engine/converter_handover.hpp"
#include "capture/engine/mixer.hpp"
#include "capture/engine/track.hpp"
#include "capture/rt/health_counter.hpp"
#include "capture/rt/level_cell.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/rt/stop_signal.hpp"
#include "capture/timeline/gap_cause_note.hpp"
#include "capture/timeline/pause_watch.hpp"
#include "capture/wav/track_output.hpp"
#include "platform/system_audio.hpp"

namespace capture::mixer {

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::uint32_t kSystemRate = platform::kSystemAudioFormat.sample_rate;
inline constexpr std::size_t kSystemChunkFrames = kSystemRate / 50;  // 20 ms
// Interleaved frames, mixed down in pairs.
inline constexpr std::size_t kSystemBlockSamples =
    platform::kSystemAudioFormat.channels * kSystemChunkFrames;
static_assert(platform::kSystemAudioFormat.channels == 2, "the system drain mixes pairs");
inline constexpr std::size_t kPassCapacity = kOutputRate;       // one second of output
inline constexpr std::size_t kLevelCapacity = kOutputRate / 4;  // 250 ms of output
inline constexpr std::chrono::milliseconds kLevelInterval{250};
inline constexpr std::chrono::milliseconds kIdleSleep{5};
// On the timeline a delivery is written only once the deliveries after it have settled, a
// quarter second later, so waking more often than this would only cost CPU. The passes keep the
// phase of the start, so the first samples reach the files at the first pass past that quarter
// second: 270 ms after the start with this period (40 ms made it 282 ms, close to the 300 ms the
// start may take).
inline constexpr std::chrono::milliseconds kTimelineIdleSleep{30};
// Once the first samples are out, a pass every 30 ms buys nothing but wake-ups (a quarter of the
// process's): from this far into the timeline the idle passes sleep kSteadyIdleSleep, half the
// level interval, so the levels still come every 250 ms.
inline constexpr std::chrono::seconds kQuickPassesFor{1};
inline constexpr std::chrono::milliseconds kSteadyIdleSleep{125};
// How long the final pass waits, in idle sleeps, for deliveries of what was captured before the
// end of a recording on the timeline.
inline constexpr int kEndWaitPasses = 50;

// Time source and sleep of the pass loop, so that tests can run it without waiting.
struct MixerClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The steady clock and a real thread sleep.
MixerClock steady_mixer_clock();

// What the mixer published at one level interval: RMS and peak magnitude of each track.
struct LevelReport {
    Levels rms;
    Levels peak;
    std::size_t sys_samples = 0;  // samples the interval held
    std::size_t mic_samples = 0;
};

// One two-channel file for both tracks: the microphone left, the system audio right (its
// callback unused).
using StereoTarget = TrackTarget;

// How far one channel of a two-channel file may run ahead of the other before the lagging one
// is written as silence (see StereoInterleaver): longer than a device takes to come back.
inline constexpr std::uint32_t kStereoMaxLeadSeconds = 10;

// Everything a mixer loop is built from. An empty consumer means the track is not recorded: it
// is neither drained nor written.
struct MixerSetup {
    SampleConsumer sck_consumer;
    SampleConsumer mic_consumer;
    std::uint32_t mic_sample_rate = 0;
    std::uint32_t output_rate = kOutputRate;
    LevelSender levels;
    TrackTarget mic;
    TrackTarget sys;
    // When set, both tracks go into this file instead of `mic` and `sys` (needs both tracks).
    std::optional<StereoTarget> stereo;
    StopReceiver stop;
    MixerClock clock;
    // Called on the mixer thread at each level publication, when set.
    std::function<void(const LevelReport&)> on_levels;
    // Called on the mixer thread at the first refused write of each track's output, when set:
    // the samples its file holds and the system's description of the failure.
    std::function<void(TrackKind, std::uint64_t samples_on_file, const std::string& reason)>
        on_write_failure;
    // The "[mixer] written: ..." line at the end.
    bool print_summary = true;
    // Samples each track holds at most; what comes later is drained and dropped. 0: no limit.
    std::uint64_t max_samples = 0;
    // When set, hold each track's running total of samples written, for other threads to read.
    HealthCounter sys_written;
    HealthCounter mic_written;
    // When set, count each track's samples that were not finite and were written as 0.
    HealthCounter sys_non_finite;
    HealthCounter mic_non_finite;
    // When set, count each track's samples that 16-bit output clipped.
    HealthCounter sys_clipped;
    HealthCounter mic_clipped;
    // When set and not 0: the instant (steady clock, ns since its epoch) the recording was asked
    // to stop, written by another thread before it fires `stop`; tracks on the timeline end
    // there rather than when the mixer thread sees the signal.
    HealthCounter stop_requested_ns;
    // When set, where the passes tell others that the process was stopped and continued.
    std::shared_ptr<PauseWatch> pause_watch;
    // Take the system audio's echo out of the microphone track (both tracks on the timeline;
    // without a system track the microphone is written as it came).
    bool echo_cancel = false;
    // With echo_cancel and a path: the microphone as it came also goes into this file.
    TrackTarget raw_mic;
    // When set: the instant (steady clock, ns since its epoch) either track's stream was last
    // reopened on a device change, which the echo canceller starts again from.
    HealthCounter device_change_ns;
    // When set, the converters made ahead for the rates a followed microphone may switch to.
    std::shared_ptr<ConverterHandover> mic_converters;
};

// The mixer thread's state and its three phases: start-up, one pass of the loop, and the final
// pass. run_mixer_thread strings them together; tests drive them one by one.
// Move-only; mixer thread only. Not real-time safe (file I/O, printing), though a pass allocates
// nothing unless a pass or level interval outgrows its buffer.
class MixerLoop {
  public:
    // Builds both converters, the buffers and the level timer, then opens the microphone and the
    // system writers. On failure prints the failure's line and returns which files exist; an open
    // microphone writer is then discarded, which leaves a valid empty file.
    static std::expected<MixerLoop, MixerEnd> start(SampleConsumer sck_consumer,
                                                    SampleConsumer mic_consumer,
                                                    std::uint32_t mic_sample_rate,
                                                    LevelSender levels, std::string mic_path,
                                                    std::string sys_path, StopReceiver stop,
                                                    MixerClock clock);

    // The same for any setup, printing nothing and leaving no file behind: a microphone file
    // opened before the system file failed is removed again. The error is "cannot create
    // <path>: <the writer's error>" when a file failed, else the line start() would print.
    static std::expected<MixerLoop, std::string> open(MixerSetup setup);

    MixerLoop(MixerLoop&&) noexcept = default;
    MixerLoop& operator=(MixerLoop&&) noexcept = default;
    MixerLoop(const MixerLoop&) = delete;
    MixerLoop& operator=(const MixerLoop&) = delete;
    ~MixerLoop() = default;

    // One pass: poll the stop signal, drain both rings, write, publish levels when due, or sleep
    // when nothing came. Returns false, having done nothing else, once the stop signal fired.
    bool run_pass();

    // Drops the whole blocks waiting in both rings, unconverted, so that the tracks start now
    // together rather than with what gathered while the recording was being set up. Call before
    // the first pass.
    void skip_waiting();

    // True once any recorded track's device has delivered a sample.
    bool delivered_any() const;

    // Keeps each recorded track on one timeline that begins at `start`: a track whose device
    // delivers later begins with silence, every gap is filled with silence of its length and
    // listed, and at the end each track is made as long as the recording. `mic_note`/`sys_note`
    // (may be null) tell why the next gap of a track happened. Call before the first pass.
    // `correct_drift`: hold each track to the monotonic clock by a small change of its sampling
    // ratio; otherwise its device's drift is only measured.
    void keep_on_timeline(std::chrono::steady_clock::time_point start, GapCauseNote* mic_note,
                          GapCauseNote* sys_note, bool correct_drift = false);

    // The final pass: drain once more, write, finalise the microphone file then the system file,
    // and print the summary line (unless the setup turned it off) with the lengths the files hold;
    // returns what each track's output holds (a track not recorded: nothing). Call once, after
    // run_pass() returned false.
    MixerOutcome finish();

    std::uint64_t sys_total() const { return sys_.total; }
    std::uint64_t mic_total() const { return mic_.total; }
    // The track's place on the timeline (its gaps), when it is kept on one; else null.
    const TrackTimeline* timeline(TrackKind track) const;
    // How the track was held to the monotonic clock, when it is kept on the timeline.
    std::optional<DriftReport> drift(TrackKind track) const;
    // What the echo cancellation did, when it ran.
    std::optional<echo::EchoReport> echo_report() const;
    // True once a write or the finalisation of the track's output failed.
    bool sys_failed() const { return sys_.write_failed; }
    bool mic_failed() const { return mic_.write_failed; }

  private:
    // Why a loop could not be opened: the line that says so, and which files exist.
    struct OpenFailure {
        MixerEnd end;
        std::string line;
        std::string path;    // the file that could not be created; empty for other failures
        std::string reason;  // the writer's error for it
    };

    MixerLoop(Track sys, Track mic, LevelSender levels, StopReceiver stop, MixerClock clock);

    // What start() and open() share: the converters, the buffers, then the outputs.
    static std::expected<MixerLoop, OpenFailure> open_loop(MixerSetup setup);

    // Both tracks, in the order they are drained and written: the system audio first.
    std::array<Track*, 2> tracks() { return {&sys_, &mic_}; }
    std::array<const Track*, 2> tracks() const { return {&sys_, &mic_}; }
    const Track& track_of(TrackKind kind) const { return kind == TrackKind::mic ? mic_ : sys_; }

    void drain_both(bool final = false);
    // Makes a track on the timeline as long as the recording at `end`.
    void end_on_timeline(Track& track, std::chrono::steady_clock::time_point end);
    // Shortens a pass to what the track's limit still allows.
    void cap(Track& track) const;
    void write_pass(bool final = false);
    // The microphone's pass into the raw file, then through the canceller.
    void cancel_echo(bool final);
    void publish_levels();

    MixerClock clock_;
    // How long a pass without output sleeps: kIdleSleep, or on the timeline (which begins at
    // timeline_start_) the quick passes and then the steady ones.
    std::chrono::milliseconds idle_sleep() const;
    std::optional<std::chrono::steady_clock::time_point> timeline_start_;
    LevelSender levels_;
    // The microphone first, so that the system track (its file first) is released first.
    Track mic_;
    Track sys_;
    std::chrono::steady_clock::time_point level_timer_;
    std::uint32_t output_rate_ = kOutputRate;
    std::function<void(const LevelReport&)> on_levels_;
    std::function<void(TrackKind, std::uint64_t, const std::string&)> on_write_failure_;
    bool print_summary_ = true;
    std::uint64_t max_samples_ = 0;
    HealthCounter stop_requested_ns_;
    std::shared_ptr<PauseWatch> pause_watch_;
    std::unique_ptr<echo::EchoStage> echo_;
    std::unique_ptr<TrackOutput> raw_mic_;
    bool raw_mic_failed_ = false;
    std::uint64_t gaps_seen_[2] = {0, 0};  // each track's gaps the canceller was reset for
    HealthCounter device_change_ns_;
    std::uint64_t change_seen_ns_ = 0;
    std::size_t cancelled_next_gap_ = 0;  // the first microphone gap not yet behind the canceller
    std::shared_ptr<ConverterHandover> mic_converters_;
    // Declared last so that it is released first.
    StopReceiver stop_;
};

}  // namespace capture::mixer
