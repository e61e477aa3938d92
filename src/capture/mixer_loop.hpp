#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/level_cell.hpp"
#include "capture/mixer.hpp"
#include "capture/sample_ring.hpp"
#include "capture/stop_signal.hpp"
#include "capture/track.hpp"
#include "platform/system_audio.hpp"

namespace capture::mixer {

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::uint32_t kSckRate = platform::kSystemAudioFormat.sample_rate;
inline constexpr std::size_t kSckChunkFrames = kSckRate / 50;  // 20 ms
// Interleaved frames, mixed down in pairs.
inline constexpr std::size_t kSckBlockSamples =
    platform::kSystemAudioFormat.channels * kSckChunkFrames;
static_assert(platform::kSystemAudioFormat.channels == 2, "the system drain mixes pairs");
inline constexpr std::size_t kPassCapacity = kOutputRate;       // one second of output
inline constexpr std::size_t kLevelCapacity = kOutputRate / 4;  // 250 ms of output
inline constexpr std::chrono::milliseconds kLevelInterval{250};
inline constexpr std::chrono::milliseconds kIdleSleep{5};

// Time source and sleep of the pass loop, so that tests can run it without waiting.
struct MixerClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The steady clock and a real thread sleep.
MixerClock steady_mixer_clock();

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

    MixerLoop(MixerLoop&&) noexcept = default;
    MixerLoop& operator=(MixerLoop&&) noexcept = default;
    MixerLoop(const MixerLoop&) = delete;
    MixerLoop& operator=(const MixerLoop&) = delete;
    ~MixerLoop() = default;

    // One pass: poll the stop signal, drain both rings, write, publish levels when due, or sleep
    // when nothing came. Returns false, having done nothing else, once the stop signal fired.
    bool run_pass();

    // The final pass: drain once more, write, finalise the microphone file then the system file,
    // and print the summary line with the lengths the files hold. Call once, after run_pass()
    // returned false.
    MixerOutcome finish();

    std::uint64_t sys_total() const { return sys_.total; }
    std::uint64_t mic_total() const { return mic_.total; }

  private:
    MixerLoop(Track sys, Track mic, LevelSender levels, StopReceiver stop, MixerClock clock);

    void write_to(Track& track, std::string_view error_prefix);

    void drain_both();
    void write_pass();
    void publish_levels();

    MixerClock clock_;
    LevelSender levels_;
    // The microphone first, so that the system track (its file first) is released first.
    Track mic_;
    Track sys_;
    std::chrono::steady_clock::time_point level_timer_;
    // Declared last so that it is released first.
    StopReceiver stop_;
};

}  // namespace capture::mixer
