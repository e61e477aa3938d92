#include "platform/macos/portable/coreaudio_format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/device_errors.hpp"

namespace capture::platform::coreaudio {
namespace {

std::uint32_t bytes_per_sample(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
            return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
            return 2;
        case SampleFormat::I24:
            return 3;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32:
            return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64:
            return 8;
    }
    return 0;
}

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

}  // namespace

std::optional<SampleFormat> sample_format_of(const StreamDescription& d) {
    if (d.format_id != kFormatLinearPCM || d.bits_per_channel == 0) return std::nullopt;
    std::uint32_t container = d.bytes_per_frame;
    if (!is_non_interleaved(d.format_flags)) {
        if (d.channels_per_frame == 0) return std::nullopt;
        container = d.bytes_per_frame / d.channels_per_frame;
    }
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
    return buffers.size() > 1 &&
           std::all_of(buffers.begin(), buffers.end(),
                       [](const AudioBuffer& buffer) { return buffer.channels == 1; });
}

StreamDescription interleaved_client_format(SampleFormat format, double sample_rate,
                                            std::uint32_t channels) {
    const std::uint32_t bytes = bytes_per_sample(format);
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
    if (nominal_rate >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return 0;
    return static_cast<std::uint32_t>(std::lround(nominal_rate));
}

std::string status_text(std::int32_t status) {
    std::string text = "OSStatus " + std::to_string(status);
    const auto code = static_cast<std::uint32_t>(status);
    char chars[4];
    for (int i = 0; i < 4; ++i) {
        chars[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        if (chars[i] < 0x20 || chars[i] > 0x7E) return text;
    }
    return text + " ('" + std::string(chars, 4) + "')";
}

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
