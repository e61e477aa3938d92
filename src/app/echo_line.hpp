#pragma once

#include <string>

#include "capture/recorder.hpp"

namespace capture::app {

// The summary's word on the microphone's echo cancellation, e.g. "echo cancelled: 32.4 dB less
// echo (ERLE over 21.3 s of system audio), echo delay 92 ms, 1 reset after device changes; raw
// microphone in call-mic-raw.wav".
std::string echo_line(const EchoSummary& echo);

}  // namespace capture::app
