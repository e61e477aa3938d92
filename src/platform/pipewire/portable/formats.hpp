#pragma once

// Which sample format a microphone's stream asks PipeWire for, by SPA's short name of the
// node's own format ("S16LE", "F32BE", "S24_32LE", ...). The stream keeps the node's width and
// kind so the library gets the device's own samples; only the byte order is the machine's
// (PipeWire swaps it), since the device layer hands out native-endian samples only.

#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_input.hpp"

namespace capture::platform::pipewire {

struct StreamFormatChoice {
    SampleFormat format = SampleFormat::F32;  // what the device layer reports
    std::string request;                      // SPA short name the stream asks for
};

// `little_endian`: this machine's byte order. Nothing for formats with no linear counterpart
// among the device layer's (A-law, mu-law, DSD, encoded) or a name SPA does not use; planar
// formats ("S16P", "F32P") ask for their interleaved kind.
std::optional<StreamFormatChoice> stream_format_for(std::string_view spa_name, bool little_endian);

}  // namespace capture::platform::pipewire
