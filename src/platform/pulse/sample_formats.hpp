#pragma once

#include <pulse/sample.h>

#include <optional>

#include "platform/audio_input.hpp"

namespace capture::platform::pulse {

// The device layer's name for a server sample format, by width and kind; the byte order is the
// stream's business (foreign-endian samples are swapped on arrival). Empty for the companded
// formats (A-law, mu-law), which have no linear counterpart.
std::optional<SampleFormat> device_sample_format(pa_sample_format_t format) noexcept;

}  // namespace capture::platform::pulse
