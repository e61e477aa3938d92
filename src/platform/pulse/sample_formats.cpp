/*
 * Maps the server's sample formats to the device layer's by width and kind, folding both byte
 * orders into one value.
 */
#include "platform/pulse/sample_formats.hpp"

namespace capture::platform::pulse {

std::optional<SampleFormat> device_sample_format(pa_sample_format_t format) noexcept {
    switch (format) {
        case PA_SAMPLE_U8:
            return SampleFormat::U8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            return SampleFormat::I16;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
            return SampleFormat::I24;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        // Classed by the 32-bit word that holds the sample, not by its 24 significant bits.
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return SampleFormat::I32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return SampleFormat::F32;
        default:
            return std::nullopt;
    }
}

}  // namespace capture::platform::pulse
