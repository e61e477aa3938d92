#include "platform/macos/portable/coreaudio_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/device_errors.hpp"
#include "util/shortest_decimal.hpp"

namespace capture::platform::coreaudio {
namespace {

// Unsigned integers have no flag of their own: they are marked by the absence of both the float
// and the signed flag, which is how sample_format_of tells them apart. The big-endian flag is not
// set for any format.
std::uint32_t flags_of(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32:
        case SampleFormat::F64:
            return kFlagIsFloat | kFlagIsPacked;
        case SampleFormat::I8:
        case SampleFormat::I16:
        case SampleFormat::I24:
        case SampleFormat::I32:
        case SampleFormat::I64:
            return kFlagIsSignedInteger | kFlagIsPacked;
        case SampleFormat::U8:
        case SampleFormat::U16:
        case SampleFormat::U32:
        case SampleFormat::U64:
            return kFlagIsPacked;
    }
    return 0;
}

// Four printable characters in quotes, as CoreAudio spells its codes; none otherwise.
std::optional<std::string> four_char_code(std::uint32_t code) {
    std::string text = "'";
    // Highest byte first, so 0x6C70636D reads 'lpcm'. One unprintable byte rejects the whole code;
    // bytes from 0x80 up fail the test whether char is signed or not.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((code >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        text += c;
    }
    return text + "'";
}

// "44100 Hz, 1 channel, I16": rate (shortest exact form), channels and sample layout.
std::string format_summary(const StreamDescription& d) {
    std::string text = shortest_decimal(d.sample_rate) + " Hz, " +
                       std::to_string(d.channels_per_frame) +
                       (d.channels_per_frame == 1 ? " channel, " : " channels, ");
    if (d.format_id != kFormatLinearPCM) {
        return text + "format " + four_char_code(d.format_id).value_or(std::to_string(d.format_id));
    }
    if (auto format = sample_format_of(d)) return text + std::string(sample_format_name(*format));
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", d.format_flags);
    return text + std::to_string(d.bits_per_channel) + "-bit linear PCM, flags " + flags;
}

}  // namespace

SystemAudioFormat delivery_format_of(const std::optional<StreamDescription>& description) {
    if (!description) return kSystemAudioFormat;
    constexpr std::uint32_t kMaxChannels = std::numeric_limits<std::uint16_t>::max();
    // Clamped before narrowing: 65537 channels would otherwise wrap to 1.
    return {rate_hz(description->sample_rate),
            static_cast<std::uint16_t>(std::min(description->channels_per_frame, kMaxChannels))};
}

std::optional<std::string> delivery_format_warning(
    const std::optional<StreamDescription>& description) {
    const std::string expected = " (the recording expects " +
                                 std::to_string(kSystemAudioFormat.sample_rate) + " Hz, " +
                                 std::to_string(kSystemAudioFormat.channels) + " channels, " +
                                 std::string(sample_format_name(SampleFormat::F32)) + ")";
    if (!description) return "SCStream audio format: no stream description" + expected;
    // The rate must match exactly, so one that rate_hz would round to the expected value still
    // warns. Interleaving is not compared: F32 passes in either layout.
    if (description->sample_rate == static_cast<double>(kSystemAudioFormat.sample_rate) &&
        description->channels_per_frame == kSystemAudioFormat.channels &&
        sample_format_of(*description) == SampleFormat::F32) {
        return std::nullopt;
    }
    return "SCStream audio format: " + format_summary(*description) + expected;
}

std::optional<SampleFormat> sample_format_of(const StreamDescription& d) {
    if (d.format_id != kFormatLinearPCM || d.bits_per_channel == 0) return std::nullopt;
    // In non-interleaved data bytes_per_frame covers one channel, so it already is the sample's
    // size; interleaved, it is divided by the channels: 8 bytes over 2 channels gives 4.
    std::uint32_t container = d.bytes_per_frame;
    if (!is_non_interleaved(d.format_flags)) {
        if (d.channels_per_frame == 0) return std::nullopt;
        container = d.bytes_per_frame / d.channels_per_frame;
    }
    // Samples must fill their container: 24 bits in 4 bytes gives 32 against 24 and is refused.
    // Byte order matters only above one byte.
    if (container * 8 != d.bits_per_channel) return std::nullopt;
    if ((d.format_flags & kFlagIsBigEndian) != 0 && container > 1) return std::nullopt;

    const bool is_float = (d.format_flags & kFlagIsFloat) != 0;
    const bool is_signed = (d.format_flags & kFlagIsSignedInteger) != 0;
    if (is_float) {
        if (d.bits_per_channel == 32) return SampleFormat::F32;
        if (d.bits_per_channel == 64) return SampleFormat::F64;
        return std::nullopt;
    }
    switch (d.bits_per_channel) {
        case 8:
            return is_signed ? SampleFormat::I8 : SampleFormat::U8;
        case 16:
            return is_signed ? SampleFormat::I16 : SampleFormat::U16;
        case 24:
            // SampleFormat has no unsigned 24-bit value.
            return is_signed ? std::optional(SampleFormat::I24) : std::nullopt;
        case 32:
            return is_signed ? SampleFormat::I32 : SampleFormat::U32;
        case 64:
            return is_signed ? SampleFormat::I64 : SampleFormat::U64;
        default:
            return std::nullopt;
    }
}

bool non_interleaved_delivery(std::optional<std::uint32_t> format_flags,
                              std::span<const AudioBuffer> buffers) {
    if (format_flags) return is_non_interleaved(*format_flags);
    // Without flags the layout is inferred from the buffers. A single mono buffer counts as
    // interleaved, since both layouts are then identical; the size test also makes an empty list
    // false.
    return buffers.size() > 1 &&
           std::all_of(buffers.begin(), buffers.end(),
                       [](const AudioBuffer& buffer) { return buffer.channels == 1; });
}

// For I16 and 2 channels: 4 bytes per frame and per packet, 16 bits per channel. With at least one
// channel, sample_format_of reads the same format back.
StreamDescription interleaved_client_format(SampleFormat format, double sample_rate,
                                            std::uint32_t channels) {
    const auto bytes = static_cast<std::uint32_t>(sample_bytes(format));
    StreamDescription d;
    d.sample_rate = sample_rate;
    d.format_id = kFormatLinearPCM;
    d.format_flags = flags_of(format);
    d.bytes_per_frame = bytes * channels;
    d.frames_per_packet = 1;
    d.bytes_per_packet = d.bytes_per_frame;
    d.channels_per_frame = channels;
    d.bits_per_channel = bytes * 8;
    return d;
}

std::uint32_t rate_hz(double nominal_rate) {
    if (!(nominal_rate > 0.0)) return 0;  // also NaN
    // Keeps infinity and values too large for the result away from lround; 0 stands for an
    // unusable rate.
    if (nominal_rate >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return 0;
    return static_cast<std::uint32_t>(std::lround(nominal_rate));
}

std::string status_text(std::int32_t status) {
    const std::string text = "OSStatus " + std::to_string(status);
    // Small negative codes have no quoted form: -50 is 0xFFFFFFCE, whose first byte is
    // unprintable, so only the number is shown.
    const auto code = four_char_code(static_cast<std::uint32_t>(status));
    return code ? text + " (" + *code + ")" : text;
}

// A lost device is tested first and hides `step` and the status. A refused format has its own text
// only while building; during other operations it falls through to the generic text, which names
// both.
std::string device_error_text(Operation operation, std::int32_t status, std::string_view step) {
    const bool gone =
        status == kStatusBadDevice || status == kStatusBadObject || status == kStatusBadStream;
    if (gone) {
        return std::string(operation == Operation::Play ? device_errors::kPlayDeviceNotAvailable
                                                        : device_errors::kDeviceNotAvailable);
    }
    const bool format_refused =
        status == kStatusUnitFormatNotSupported || status == kStatusUnsupportedFormat;
    if (operation == Operation::Build && format_refused) {
        return std::string(device_errors::kStreamConfigNotSupported);
    }
    return device_errors::backend_specific(std::string(step) + " failed: " + status_text(status));
}

}  // namespace capture::platform::coreaudio
