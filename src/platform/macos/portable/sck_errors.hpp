#pragma once

// Texts of the ScreenCaptureKit access layer: the ScreenCaptureError values it builds from the
// NSErrors that ScreenCaptureKit hands back, the stream error code table, and the start-failure
// and stream-stop messages built around them. Plain text functions, so that every wording is
// unit-tested away from Apple platforms; the macOS backend passes in what the NSError holds.
//
// Descriptions arrive as nullable C strings (an NSString's UTF8String may be null); a null or
// non-UTF-8 description reads as "Unknown error".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace capture::system {

// The error value of the ScreenCaptureKit access layer.
struct ScreenCaptureError {
    std::string text;
    friend bool operator==(const ScreenCaptureError&, const ScreenCaptureError&) = default;
};

inline constexpr std::string_view kUnknownError = "Unknown error";
// How long each start step waits for its completion handler, which ScreenCaptureKit has been
// seen never to call; also bounds the stop request when a stream handle is released.
inline constexpr std::chrono::seconds kCompletionTimeout{10};

// The text of a stream error code from -3821 to -3801; nothing outside that range.
std::optional<std::string_view> stream_error_code_text(std::int64_t code);
// The recorder's table: the codes above, and those newer systems added after them (-3822 to
// -3824). The test program keeps to the table above.
std::optional<std::string_view> recorder_stream_error_code_text(std::int64_t code);

// `description` when it is non-null valid UTF-8, otherwise "Unknown error".
std::string_view readable_description(const char* description);

// Content fetch completed with an error (its description), or with neither content nor error
// (null).
ScreenCaptureError content_fetch_error(const char* description);
// Content fetch completion never came.
ScreenCaptureError content_fetch_timeout();
// Stream start completed with an error.
ScreenCaptureError stream_start_error(const char* description);
// Stream start completion never came.
ScreenCaptureError stream_start_timeout();
// addStreamOutput:type:sampleHandlerQueue:error: refused, with that error's description.
ScreenCaptureError add_stream_output_error(const char* description);
// Where a stopped stream's error comes from. Its code counts only in ScreenCaptureKit's stream
// error domain, which the backend recognises by comparing the error's domain with the SDK's own
// SCStreamErrorDomain constant: the string that constant holds is not its name.
enum class ErrorDomain { Stream, Other };
// The delegate heard that the stream stopped.
ScreenCaptureError stream_stopped_error(ErrorDomain domain, std::int64_t code,
                                        const char* description);
// The same, with the recorder's table of codes.
ScreenCaptureError recorder_stream_stopped_error(ErrorDomain domain, std::int64_t code,
                                                 const char* description);

// SCStreamErrorUserStopped (the backend checks it against the SDK).
inline constexpr std::int64_t kUserStoppedCode = -3817;

// A stream the user stopped (from the menu bar) stays stopped: that is their choice, not a
// failure to recover from.
bool stopped_by_user(ErrorDomain domain, std::int64_t code);

// The recorder's line when the user stopped sharing: the system track ends there, the
// microphone records on.
inline constexpr std::string_view kUserStoppedLine =
    "system audio ended: sharing was stopped from the menu bar; the system track is silent from "
    "here to the end";

// Start failures, as start_sck_capture returns them.
inline constexpr std::string_view kNoDisplayFound = "No display found for SCK capture";
std::string content_fetch_failed(const ScreenCaptureError& error);
std::string start_capture_failed(const ScreenCaptureError& error);
std::string add_stream_output_failed(const ScreenCaptureError& error);

// The line written to standard error when ScreenCaptureKit stops the stream.
std::string stream_stop_line(const ScreenCaptureError& error);

}  // namespace capture::system
