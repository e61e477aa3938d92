#pragma once

// The plain logic of the CoreAudio and ScreenCaptureKit backends, kept free of Apple headers so
// that it is unit-tested on every platform: reading an AudioStreamBasicDescription as one of the
// eleven sample formats, the client format an input unit is given, the interleave flag and the
// format check of a delivery, and the display texts of CoreAudio status codes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/audio_input.hpp"
#include "platform/system_audio.hpp"

namespace capture::platform::coreaudio {

// The fields of an AudioStreamBasicDescription, in the same order and meaning.
struct StreamDescription {
    double sample_rate = 0.0;
    std::uint32_t format_id = 0;
    std::uint32_t format_flags = 0;
    std::uint32_t bytes_per_packet = 0;
    std::uint32_t frames_per_packet = 0;
    std::uint32_t bytes_per_frame = 0;
    std::uint32_t channels_per_frame = 0;
    std::uint32_t bits_per_channel = 0;
    friend bool operator==(const StreamDescription&, const StreamDescription&) = default;
};

// CoreAudio's documented constants (the backend checks them against the SDK at compile time).
inline constexpr std::uint32_t kFormatLinearPCM = 0x6C70636D;  // 'lpcm'
inline constexpr std::uint32_t kFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t kFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kFlagIsNonInterleaved = 1u << 5;

inline constexpr std::int32_t kStatusBadDevice = 0x21646576;          // '!dev'
inline constexpr std::int32_t kStatusBadObject = 0x216F626A;          // '!obj'
inline constexpr std::int32_t kStatusBadStream = 0x21737472;          // '!str'
inline constexpr std::int32_t kStatusUnsupportedFormat = 0x21646174;  // '!dat'
inline constexpr std::int32_t kStatusUnitFormatNotSupported = -10868;

// The sample format a linear-PCM description holds, or none when it is not linear PCM, not in the
// machine's byte order, not one of the eleven, or its sample size does not fill its container
// (24 bits in 4 bytes, say).
std::optional<SampleFormat> sample_format_of(const StreamDescription& description);

// True when the description's buffers hold one channel each.
constexpr bool is_non_interleaved(std::uint32_t format_flags) {
    return (format_flags & kFlagIsNonInterleaved) != 0;
}

// Whether a delivery's buffers are one channel each: from its format flags when the sample
// buffer has a format description, otherwise from the buffers' own channel counts.
bool non_interleaved_delivery(std::optional<std::uint32_t> format_flags,
                              std::span<const AudioBuffer> buffers);

// The format a system-audio delivery holds, read from its stream description (rate to the
// nearest Hz, channel count); what the stream was configured for (kSystemAudioFormat) when it
// carries none.
SystemAudioFormat delivery_format_of(const std::optional<StreamDescription>& description);

// The line to print when the first audio delivery's description says something else than
// kSystemAudioFormat in 32-bit float, or when it carries none; no line when it matches. Planar
// and interleaved buffers are both fine.
std::optional<std::string> delivery_format_warning(
    const std::optional<StreamDescription>& description);

// Packed, interleaved, native-endian linear PCM of `format` at the device's rate and channel
// count: what an input unit delivers without converting anything but the layout.
StreamDescription interleaved_client_format(SampleFormat format, double sample_rate,
                                            std::uint32_t channels);

// A nominal sample rate in whole Hz (nearest), 0 for a rate that is not a positive number.
std::uint32_t rate_hz(double nominal_rate);

// "OSStatus -50", or "OSStatus 560227702 ('!dev')" when the code spells four printable characters.
std::string status_text(std::int32_t status);

// Which operation of the device layer failed; decides the display text of a missing device.
enum class Operation { Configuration, Build, Play, Stream };

// The device layer's display text for a CoreAudio status: the device-not-available text when the
// device or its stream is gone, the configuration-not-supported text when a build is refused for
// its format, otherwise a backend-specific text naming `step` and the status.
std::string device_error_text(Operation operation, std::int32_t status, std::string_view step);

}  // namespace capture::platform::coreaudio
