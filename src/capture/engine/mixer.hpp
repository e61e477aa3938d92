#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/rt/level_cell.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/rt/stop_signal.hpp"

namespace capture::mixer {

// What one output file holds once the mixer thread has finished it.
struct TrackOutcome {
    // Samples (at the output rate) handed to the track's writer.
    std::uint64_t samples_produced = 0;
    // Whole samples the file holds, as its header says.
    std::uint64_t samples_written = 0;
    // Why samples are missing (or the header could not be finished): the system's description of
    // the first failure, e.g. "No space left on device". None for a complete file.
    std::optional<std::string> failure;
};

// How the mixer thread ended.
enum class MixerEnd {
    Finished,       // stopped by the signal; both files finalised, complete or not (see the tracks)
    NoFiles,        // a converter or the microphone file failed at start-up; no file was created
    SysFileFailed,  // the system file could not be created; the microphone file is empty
    Faulted,        // an unexpected fault ended the thread; what it had written was finalised
};

struct MixerOutcome {
    MixerEnd end = MixerEnd::Faulted;
    TrackOutcome sys;  // meaningful when Finished
    TrackOutcome mic;  // meaningful when Finished
};

// Body of the mixer thread: drains both rings, converts them to 16 kHz mono, writes each to its
// own WAV file and publishes (system, mic) RMS levels about four times a second, until `stop`
// fires; then drains once more, finalises both files and prints its summary line. Returns how it
// ended and what each file holds; never throws. Runs on its own thread; it is the single consumer
// of both rings.
// The mixer thread's last word on a fault that ends it. Reports without allocating: it runs when
// something already went wrong, maybe memory.
void report_fatal(const char* what) noexcept;

MixerOutcome run_mixer_thread(SampleConsumer sck_consumer, SampleConsumer mic_consumer,
                              std::uint32_t mic_sample_rate, LevelSender levels,
                              std::string mic_path, std::string sys_path, StopReceiver stop);

}  // namespace capture::mixer
