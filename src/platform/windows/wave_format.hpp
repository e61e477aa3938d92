#pragma once

// The shared-mode mix format in the device layer's terms, and the format asked of loopback.

#include <windows.h>
// windows.h first: mmreg.h needs its types.
#include <mmreg.h>

#include <optional>

#include "platform/audio_input.hpp"

namespace capture::platform::windows {

// The device layer's sample format for a WAVEFORMATEX (plain or extensible), by container size
// and kind: 8-bit PCM is unsigned, wider PCM signed, IEEE float 32 or 64 bits. A 24-bit sample in
// a 32-bit container is a 32-bit sample to whoever reads the buffer. Empty for anything else
// (compressed formats, inconsistent block alignment, unknown subformats).
std::optional<SampleFormat> wave_sample_format(const WAVEFORMATEX& format) noexcept;

// Rate, channels and sample format of a mix format; empty when the sample format is unknown or
// the rate or channel count is zero.
std::optional<InputConfig> wave_input_config(const WAVEFORMATEX& format) noexcept;

// 48 kHz, two channels (front left and right), 32-bit float: what system audio is captured as.
WAVEFORMATEXTENSIBLE loopback_wave_format() noexcept;

}  // namespace capture::platform::windows
