#pragma once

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

#include "capture/fft_resampler.hpp"
#include "capture/health_counter.hpp"
#include "capture/level_cell.hpp"
#include "capture/sample_ring.hpp"
#include "capture/stop_signal.hpp"
#include "capture/track_output.hpp"

namespace capture::mixer {

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::uint32_t kSckRate = 48000;
inline constexpr std::size_t kSckChunkFrames = 960;                   // 20 ms at 48 kHz
inline constexpr std::size_t kSckBlockSamples = 2 * kSckChunkFrames;  // interleaved pairs
inline constexpr std::size_t kPassCapacity = kOutputRate;             // one second of output
inline constexpr std::size_t kLevelCapacity = kOutputRate / 4;        // 250 ms of output
inline constexpr std::chrono::milliseconds kLevelInterval{250};
inline constexpr std::chrono::milliseconds kIdleSleep{5};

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
    StopReceiver stop;
    MixerClock clock;
    // Called on the mixer thread at each level publication, when set.
    std::function<void(const LevelReport&)> on_levels;
    // The "[mixer] written: ..." line at the end.
    bool print_summary = true;
    // Samples each track holds at most; what comes later is drained and dropped. 0: no limit.
    std::uint64_t max_samples = 0;
    // When set, hold each track's running total of samples written, for other threads to read.
    HealthCounter sys_written;
    HealthCounter mic_written;
};

// The mixer thread's state and its three phases: start-up, one pass of the loop, and the final
// pass. run_mixer_thread strings them together; tests drive them one by one.
// Move-only; mixer thread only. Not real-time safe (file I/O, printing), though a pass allocates
// nothing unless a pass or level interval outgrows its buffer.
class MixerLoop {
  public:
    // Builds both converters, the buffers and the level timer, then opens the microphone and the
    // system writers. On failure prints the failure's line and returns nothing; an open microphone
    // writer is then discarded, which leaves a valid empty file.
    static std::optional<MixerLoop> start(SampleConsumer sck_consumer, SampleConsumer mic_consumer,
                                          std::uint32_t mic_sample_rate, LevelSender levels,
                                          std::string mic_path, std::string sys_path,
                                          StopReceiver stop, MixerClock clock);
    // The same for any setup, printing nothing: the error is the line start() would print.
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

    // The final pass: drain once more, write, finalise the microphone file then the system file,
    // and print the summary line. Call once, after run_pass() returned false.
    void finish();

    std::uint64_t sys_total() const { return sys_total_; }
    std::uint64_t mic_total() const { return mic_total_; }
    // True once a write or the finalisation of the track's output failed.
    bool sys_failed() const { return sys_write_failed_; }
    bool mic_failed() const { return mic_write_failed_; }

  private:
    MixerLoop(FftResampler sck_converter, FftResampler mic_converter, SampleConsumer sck_consumer,
              SampleConsumer mic_consumer, std::size_t mic_chunk, LevelSender levels,
              StopReceiver stop, MixerClock clock, std::uint32_t output_rate);

    void write_to(TrackOutput& output, const std::vector<float>& samples, bool& failed_before,
                  std::string_view error_prefix);

    void drain_both();
    // Shortens a pass to what the track's limit still allows.
    void cap(std::vector<float>& pass, std::uint64_t total) const;
    void write_pass();
    void publish_levels();

    MixerClock clock_;
    SampleConsumer sck_consumer_;
    SampleConsumer mic_consumer_;
    LevelSender levels_;
    FftResampler sck_converter_;
    FftResampler mic_converter_;
    std::size_t mic_chunk_;
    std::size_t sck_max_output_;
    std::size_t mic_max_output_;

    std::vector<float> sck_block_;
    std::vector<float> sck_mono_;
    std::vector<float> mic_block_;
    std::vector<std::vector<float>> sck_output_;
    std::vector<std::vector<float>> mic_output_;
    std::vector<float> sys_pass_;
    std::vector<float> mic_pass_;
    std::vector<float> sys_level_acc_;
    std::vector<float> mic_level_acc_;
    std::uint64_t sys_total_ = 0;
    std::uint64_t mic_total_ = 0;
    std::chrono::steady_clock::time_point level_timer_;
    std::uint32_t output_rate_;
    std::function<void(const LevelReport&)> on_levels_;
    bool print_summary_ = true;
    std::uint64_t max_samples_ = 0;
    HealthCounter sys_written_;
    HealthCounter mic_written_;
    // Declared late so that it is released first, the ring consumers last.
    StopReceiver stop_;

    std::unique_ptr<TrackOutput> mic_writer_;
    std::unique_ptr<TrackOutput> sys_writer_;
    bool sys_write_failed_ = false;
    bool mic_write_failed_ = false;
};

}  // namespace capture::mixer
