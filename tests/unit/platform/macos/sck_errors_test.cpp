#include "platform/macos/portable/sck_errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace capture::system {
namespace {

TEST(SckErrorCodes, TableCoversExactlyMinus3821ToMinus3801) {
    struct Case {
        std::int64_t code;
        const char* text;
    };
    const Case cases[] = {
        {-3801, "User declined screen recording"},
        {-3802, "Failed to start stream"},
        {-3803, "Missing entitlements"},
        {-3804, "Application connection invalid"},
        {-3805, "Application connection interrupted"},
        {-3806, "No matching application context"},
        {-3807, "Stream is already running"},
        {-3808, "Stream is not running"},
        {-3809, "Cannot update filter while streaming"},
        {-3810, "Cannot configure while streaming"},
        {-3811, "Internal error"},
        {-3812, "Invalid parameter"},
        {-3813, "No window list provided"},
        {-3814, "No display list provided"},
        {-3815, "No capture source provided"},
        {-3816, "Failed to remove stream"},
        {-3817, "User stopped the stream"},
        {-3818, "Failed to start audio capture"},
        {-3819, "Failed to stop audio capture"},
        {-3820, "Failed to start microphone capture"},
        {-3821, "System stopped the stream"},
    };
    for (const auto& c : cases) {
        auto text = stream_error_code_text(c.code);
        ASSERT_TRUE(text) << c.code;
        EXPECT_EQ(*text, c.text) << c.code;
    }
    for (std::int64_t outside : {-3822, -3800, 0, 3801, -1}) {
        EXPECT_FALSE(stream_error_code_text(outside)) << outside;
    }
}

TEST(SckErrorCodes, RecorderTableAddsTheNewerCodesAndKeepsTheRest) {
    struct Case {
        std::int64_t code;
        const char* text;
    };
    const Case newer[] = {
        {-3822, "Insufficient storage"},
        {-3823, "Not supported"},
        {-3824, "Missing background mode"},
    };
    for (const auto& c : newer) {
        auto text = recorder_stream_error_code_text(c.code);
        ASSERT_TRUE(text) << c.code;
        EXPECT_EQ(*text, c.text) << c.code;
        // The test program's table stays as it is.
        EXPECT_FALSE(stream_error_code_text(c.code)) << c.code;
    }
    for (std::int64_t code = -3821; code <= -3801; ++code) {
        EXPECT_EQ(recorder_stream_error_code_text(code), stream_error_code_text(code)) << code;
    }
    for (std::int64_t outside : {-3825, -3800, 0, 3822}) {
        EXPECT_FALSE(recorder_stream_error_code_text(outside)) << outside;
    }

    EXPECT_EQ(recorder_stream_stopped_error(ErrorDomain::Stream, -3822, "full").text,
              "SCStream error (Insufficient storage): full");
    EXPECT_EQ(stream_stopped_error(ErrorDomain::Stream, -3822, "full").text,
              "Stream error: full (code: -3822)");
    EXPECT_EQ(recorder_stream_stopped_error(ErrorDomain::Stream, -3821, "gone").text,
              "SCStream error (System stopped the stream): gone");
    EXPECT_EQ(recorder_stream_stopped_error(ErrorDomain::Other, -3823, "other").text,
              "Stream error: other");
    EXPECT_EQ(recorder_stream_stopped_error(ErrorDomain::Stream, -3825, nullptr).text,
              "Stream error: Unknown error (code: -3825)");
}

TEST(SckErrorTexts, DescriptionsThatCannotBeReadBecomeUnknownError) {
    EXPECT_EQ(readable_description("fine"), "fine");
    EXPECT_EQ(readable_description(""), "");
    EXPECT_EQ(readable_description("caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA7"),
              "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA7");
    const char* unreadable[] = {
        nullptr,
        "\xFF",              // never a UTF-8 byte
        "abc\xC3",           // truncated sequence
        "\xC0\xAF",          // overlong '/'
        "\xED\xA0\x80",      // UTF-16 surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\x80x",             // stray continuation byte
    };
    for (const char* text : unreadable) {
        EXPECT_EQ(readable_description(text), "Unknown error");
    }
}

TEST(SckErrorTexts, ContentFetch) {
    EXPECT_EQ(content_fetch_error("The user declined TCCs").text,
              "No shareable content available: Content unavailable: The user declined TCCs");
    // Neither content nor error, or an unreadable description: the whole inner text is replaced.
    EXPECT_EQ(content_fetch_error(nullptr).text, "No shareable content available: Unknown error");
    EXPECT_EQ(content_fetch_error("\xFF").text, "No shareable content available: Unknown error");
    EXPECT_EQ(content_fetch_failed(content_fetch_error("denied")),
              "SCShareableContent::get failed \xE2\x80\x94 ensure Screen Recording permission is "
              "granted in System Settings: No shareable content available: Content unavailable: "
              "denied");
    EXPECT_EQ(content_fetch_failed(content_fetch_timeout()),
              "SCShareableContent::get failed \xE2\x80\x94 ensure Screen Recording permission is "
              "granted in System Settings: No shareable content available: Timed out after 10 s "
              "waiting for ScreenCaptureKit's completion handler");
}

TEST(SckErrorTexts, StreamStartAndOutputRegistration) {
    EXPECT_EQ(start_capture_failed(stream_start_error("refused")),
              "SCStream::start_capture failed: Failed to start capture: Stream error: refused");
    EXPECT_EQ(start_capture_failed(stream_start_error(nullptr)),
              "SCStream::start_capture failed: Failed to start capture: Unknown error");
    EXPECT_EQ(start_capture_failed(stream_start_timeout()),
              "SCStream::start_capture failed: Failed to start capture: Timed out after 10 s "
              "waiting for ScreenCaptureKit's completion handler");
    EXPECT_EQ(add_stream_output_failed(add_stream_output_error("no")),
              "SCStream::add_stream_output failed: Failed to add stream output: Stream error: no");
    EXPECT_EQ(kNoDisplayFound, "No display found for SCK capture");
}

TEST(SckErrorTexts, OnlyTheUsersStopIsTheUsers) {
    EXPECT_TRUE(stopped_by_user(ErrorDomain::Stream, -3817));
    for (auto [domain, code] : {std::pair{ErrorDomain::Other, std::int64_t{-3817}},
                                {ErrorDomain::Stream, std::int64_t{-3815}},
                                {ErrorDomain::Stream, std::int64_t{-3821}},
                                {ErrorDomain::Stream, std::int64_t{0}}}) {
        EXPECT_FALSE(stopped_by_user(domain, code)) << code;
    }
}

TEST(SckErrorTexts, StreamStopped) {
    // The domain is the backend's verdict on the NSError's domain against the SDK's constant.
    constexpr auto kStream = ErrorDomain::Stream;
    constexpr auto kOther = ErrorDomain::Other;
    struct Case {
        ErrorDomain domain;
        std::int64_t code;
        const char* description;
        const char* text;
    };
    const Case cases[] = {
        {kStream, -3821, "gone", "SCStream error (System stopped the stream): gone"},
        {kStream, -3801, "no", "SCStream error (User declined screen recording): no"},
        {kStream, 0, "plain", "Stream error: plain"},
        {kStream, -3822, "odd", "Stream error: odd (code: -3822)"},
        {kStream, -3800, "odd", "Stream error: odd (code: -3800)"},
        {kStream, 42, "odd", "Stream error: odd (code: 42)"},
        // Codes of other domains do not count, even when they fall in the table's range.
        {kOther, -3821, "other", "Stream error: other"},
        {kOther, 42, "other", "Stream error: other"},
        // Only the description is replaced.
        {kStream, -3817, nullptr, "SCStream error (User stopped the stream): Unknown error"},
        {kStream, 7, "\xFF", "Stream error: Unknown error (code: 7)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stream_stopped_error(c.domain, c.code, c.description).text, c.text)
            << (c.domain == kStream ? "stream domain " : "other domain ") << c.code;
    }
    EXPECT_EQ(stream_stop_line(stream_stopped_error(kStream, -3821, "bye")),
              "SCStream error: SCStream error (System stopped the stream): bye");
}

}  // namespace
}  // namespace capture::system
