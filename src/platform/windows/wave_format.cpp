/*
 * Translates between Windows wave format structures and the program's own sample formats. Reading
 * goes through wave_sample_format, which checks the layout and then matches kind and width;
 * wave_input_config adds the rate and channel count. A format that does not fit yields nullopt.
 * loopback_wave_format goes the other way and builds the one format that loopback capture
 * requests.
 */
#include "platform/windows/wave_format.hpp"

#include <ks.h>
#include <ksmedia.h>

namespace capture::platform::windows {

namespace {

enum class Kind { Pcm, Float, Other };

Kind sample_kind(const WAVEFORMATEX& format) noexcept {
    if (format.wFormatTag == WAVE_FORMAT_PCM) return Kind::Pcm;
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return Kind::Float;
    // SubFormat lies beyond the basic header, so it is read only if cbSize promises the 22 extra
    // bytes of the extensible form.
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) return Kind::Pcm;
        if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) return Kind::Float;
    }
    return Kind::Other;
}

}  // namespace

std::optional<SampleFormat> wave_sample_format(const WAVEFORMATEX& format) noexcept {
    const unsigned bits = format.wBitsPerSample;
    // Accepts only tightly packed frames of whole bytes: 2 channels of 24 bits need a block of 6,
    // and a block of 8 is refused.
    if (format.nChannels == 0 || bits % 8 != 0 ||
        format.nBlockAlign != format.nChannels * bits / 8) {
        return std::nullopt;
    }
    switch (sample_kind(format)) {
        case Kind::Float:
            if (bits == 32) return SampleFormat::F32;
            if (bits == 64) return SampleFormat::F64;
            return std::nullopt;
        case Kind::Pcm:
            switch (bits) {
                case 8:
                    return SampleFormat::U8;
                case 16:
                    return SampleFormat::I16;
                case 24:
                    return SampleFormat::I24;
                case 32:
                    return SampleFormat::I32;
                case 64:
                    return SampleFormat::I64;
                default:
                    return std::nullopt;
            }
        case Kind::Other:
            break;
    }
    return std::nullopt;
}

std::optional<InputConfig> wave_input_config(const WAVEFORMATEX& format) noexcept {
    const auto sample_format = wave_sample_format(format);
    // A rate of zero is turned down here because wave_sample_format does not look at the rate.
    if (!sample_format || format.nSamplesPerSec == 0) return std::nullopt;
    return InputConfig{static_cast<std::uint32_t>(format.nSamplesPerSec), format.nChannels,
                       *sample_format};
}

WAVEFORMATEXTENSIBLE loopback_wave_format() noexcept {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = 48000;
    format.Format.wBitsPerSample = 32;
    // The derived fields must agree with the ones above: 2 channels of 4 bytes make 8 bytes a
    // frame, and 48000 frames make 384000 bytes a second.
    format.Format.nBlockAlign = 2 * 4;
    format.Format.nAvgBytesPerSec = 48000 * 2 * 4;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return format;
}

}  // namespace capture::platform::windows
