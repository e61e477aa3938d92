#pragma once

#include <cstdint>
#include <string>

#include "capture/level_cell.hpp"
#include "capture/sample_ring.hpp"
#include "capture/stop_signal.hpp"

namespace capture::mixer {

// Body of the mixer thread: drains both rings, converts them to 16 kHz mono, writes each to its
// own WAV file and publishes (system, mic) RMS levels about four times a second, until `stop`
// fires; then drains once more, finalises both files and prints its summary line. Never throws.
// Runs on its own thread; it is the single consumer of both rings.
void run_mixer_thread(SampleConsumer sck_consumer, SampleConsumer mic_consumer,
                      std::uint32_t mic_sample_rate, LevelSender levels, std::string mic_path,
                      std::string sys_path, StopReceiver stop);

}  // namespace capture::mixer
