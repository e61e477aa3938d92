#pragma once

// How a ScreenCaptureKit output becomes a system-audio delivery, free of Apple headers so that
// the rule is unit-tested on every platform.

#include <optional>

#include "platform/system_audio.hpp"

namespace capture::platform::macos {

// ScreenCaptureKit's output type for audio deliveries (the backend checks it against the SDK).
inline constexpr int kOutputTypeAudio = 1;

// The output queue; real-time, like the sink. Hands an audio output to `sink`; other outputs
// are never read. `read()` gives the delivery's buffers, or none when CoreMedia refuses them;
// the sink then gets a delivery without buffers, which still shows that the stream is alive.
// `time()` gives its timing (from the sample buffer's presentation time, and which stream
// delivered it), taken after the buffers, just before the hand-over.
template <class Read, class Time>
void forward_output(AudioSink& sink, int output_type, Read&& read, Time&& time) {
    if (output_type != kOutputTypeAudio) return;
    const std::optional<SystemAudioDelivery> delivery = read();
    const DeliveryTimeInfo timing = time();
    sink.on_output(delivery ? *delivery : SystemAudioDelivery{}, timing);
}

}  // namespace capture::platform::macos
