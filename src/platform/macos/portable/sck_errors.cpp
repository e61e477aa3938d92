#include "platform/macos/portable/sck_errors.hpp"

#include <array>
#include <cstring>

namespace capture::system {
namespace {

// The two bounds both size the table and guard its lookup: -3801 - (-3821) + 1 gives 21 entries.
// Widening the range needs a text at the matching position for each new code, because an
// initialiser that is too short compiles and leaves empty texts at the end.
constexpr std::int64_t kFirstCode = -3821;
constexpr std::int64_t kLastCode = -3801;

// Indexed by -3801 - code.
constexpr std::array<std::string_view, kLastCode - kFirstCode + 1> kCodeTexts = {
    "User declined screen recording",        // -3801
    "Failed to start stream",                // -3802
    "Missing entitlements",                  // -3803
    "Application connection invalid",        // -3804
    "Application connection interrupted",    // -3805
    "No matching application context",       // -3806
    "Stream is already running",             // -3807
    "Stream is not running",                 // -3808
    "Cannot update filter while streaming",  // -3809
    "Cannot configure while streaming",      // -3810
    "Internal error",                        // -3811
    "Invalid parameter",                     // -3812
    "No window list provided",               // -3813
    "No display list provided",              // -3814
    "No capture source provided",            // -3815
    "Failed to remove stream",               // -3816
    "User stopped the stream",               // -3817
    "Failed to start audio capture",         // -3818
    "Failed to stop audio capture",          // -3819
    "Failed to start microphone capture",    // -3820
    "System stopped the stream",             // -3821
};

constexpr std::int64_t kFirstRecorderCode = -3824;

// The codes after -3821, as Apple's SCStreamError.Code names them; indexed by -3822 - code.
constexpr std::array<std::string_view, kFirstCode - kFirstRecorderCode> kRecorderCodeTexts = {
    "Insufficient storage",     // -3822 SCStreamErrorInsufficientStorage
    "Not supported",            // -3823 SCStreamErrorNotSupported
    "Missing background mode",  // -3824 SCStreamErrorMissingBackgroundMode
};

using CodeTable = std::optional<std::string_view> (*)(std::int64_t);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    // `i` stays on a lead byte until its whole sequence has passed, then jumps to the next lead.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        // The smallest code point that needs this sequence length. For the bytes E2 82 AC, extra
        // is 2 and min 0x800; point starts at 2, grows to 0x82 and ends as 0x20AC, which is
        // accepted.
        std::uint32_t min = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, point = lead & 0x07;
        } else {
            // A continuation byte with no lead (80 to BF), or a byte from F8 up, which starts no
            // valid sequence.
            return false;
        }
        // The sequence needs extra + 1 bytes, so 2 bytes left with extra 2 is cut short. This
        // check also keeps text[i + k] within bounds.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // C0 80 decodes to 0, below its min of 0x80, and is refused here as overlong.
        if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// The returned view borrows the caller's characters, so it must be used or copied while
// `description` is still alive.
std::optional<std::string_view> utf8_text(const char* description) {
    if (description == nullptr) return std::nullopt;
    const std::string_view text(description, std::strlen(description));
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

// Either "<prefix><description>" or "Unknown error" when the description cannot be read.
std::string inner_or_unknown(std::string_view prefix, const char* description) {
    // The prefix is dropped together with an unreadable description: a failed start then reads
    // "Failed to start capture: Unknown error", without "Stream error: ".
    const auto text = utf8_text(description);
    if (!text) return std::string(kUnknownError);
    return std::string(prefix) + std::string(*text);
}

std::string timeout_text() {
    return "Timed out after " + std::to_string(kCompletionTimeout.count()) +
           " s waiting for ScreenCaptureKit's completion handler";
}

ScreenCaptureError stopped_error(CodeTable table, ErrorDomain domain, std::int64_t code,
                                 const char* description) {
    if (domain != ErrorDomain::Stream) code = 0;
    const std::string text(readable_description(description));
    if (code == 0) return {"Stream error: " + text};
    if (auto code_text = table(code)) {
        return {"SCStream error (" + std::string(*code_text) + "): " + text};
    }
    return {"Stream error: " + text + " (code: " + std::to_string(code) + ")"};
}

}  // namespace

std::optional<std::string_view> stream_error_code_text(std::int64_t code) {
    if (code < kFirstCode || code > kLastCode) return std::nullopt;
    // The range check above keeps this index between 0 and 20; -3817 gives 16, "User stopped the
    // stream".
    return kCodeTexts[static_cast<std::size_t>(kLastCode - code)];
}

std::optional<std::string_view> recorder_stream_error_code_text(std::int64_t code) {
    if (code >= kFirstRecorderCode && code < kFirstCode) {
        return kRecorderCodeTexts[static_cast<std::size_t>(kFirstCode - 1 - code)];
    }
    return stream_error_code_text(code);
}

std::string_view readable_description(const char* description) {
    return utf8_text(description).value_or(kUnknownError);
}

ScreenCaptureError content_fetch_error(const char* description) {
    return {"No shareable content available: " +
            inner_or_unknown("Content unavailable: ", description)};
}

ScreenCaptureError content_fetch_timeout() {
    return {"No shareable content available: " + timeout_text()};
}

ScreenCaptureError stream_start_error(const char* description) {
    return {"Failed to start capture: " + inner_or_unknown("Stream error: ", description)};
}

ScreenCaptureError stream_start_timeout() {
    return {"Failed to start capture: " + timeout_text()};
}

ScreenCaptureError add_stream_output_error(const char* description) {
    return {"Failed to add stream output: " + inner_or_unknown("Stream error: ", description)};
}

ScreenCaptureError stream_stopped_error(ErrorDomain domain, std::int64_t code,
                                        const char* description) {
    return stopped_error(&stream_error_code_text, domain, code, description);
}

ScreenCaptureError recorder_stream_stopped_error(ErrorDomain domain, std::int64_t code,
                                                 const char* description) {
    return stopped_error(&recorder_stream_error_code_text, domain, code, description);
}

bool stopped_by_user(ErrorDomain domain, std::int64_t code) {
    return domain == ErrorDomain::Stream && code == kUserStoppedCode;
}

std::string content_fetch_failed(const ScreenCaptureError& error) {
    return "SCShareableContent::get failed — ensure Screen Recording permission is granted in "
           "System Settings: " +
           error.text;
}

std::string start_capture_failed(const ScreenCaptureError& error) {
    return "SCStream::start_capture failed: " + error.text;
}

std::string add_stream_output_failed(const ScreenCaptureError& error) {
    return "SCStream::add_stream_output failed: " + error.text;
}

std::string stream_stop_line(const ScreenCaptureError& error) {
    return "SCStream error: " + error.text;
}

}  // namespace capture::system
