#include "util/quoted_literal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace capture {
namespace {

TEST(QuotedLiteral, EscapesQuotesBackslashesAndControlCharacters) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", R"("")"},
        {"No default microphone input device found",
         R"("No default microphone input device found")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir\)", R"("C:\\dir\\")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {"nul\0end"s, R"("nul\0end")"},
        {"\x1b[31m\x01\x1f\x7f", R"("\u{1b}[31m\u{1}\u{1f}\u{7f}")"},
        {"c1 \xc2\x85 \xc2\x9f", R"("c1 \u{85} \u{9f}")"},
        {"kept: ' \xc2\xa0 — → é", "\"kept: ' \xc2\xa0 — → é\""},
        {"stray \xc2", "\"stray \xc2\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text), c.quoted) << c.text;
}

// Names, descriptions and error texts from a sound server or a device, as a hostile one sends
// them: nothing may reach a terminal that it would act on, and invalid UTF-8 is replaced.
TEST(TerminalText, EscapesControlsAndReplacesInvalidUtf8) {
    using namespace std::string_literals;
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo"},
        {R"(quotes " and \ stay)", R"(quotes " and \ stay)"},
        {"\x1b]0;owned\x07title", R"(\u{1b}]0;owned\u{7}title)"},
        {"\x1b[2J\x1b[H", R"(\u{1b}[2J\u{1b}[H)"},
        {"\r\x1b[2K[capture] forged", R"(\r\u{1b}[2K[capture] forged)"},
        {"a\nb\tc\0d"s, R"(a\nb\tc\0d)"},
        {"bell\x07 del\x7f", R"(bell\u{7} del\u{7f})"},
        {"c1 \xc2\x9b"
         "31m \xc2\x85",
         R"(c1 \u{9b}31m \u{85})"},
        {"kept: \xc2\xa0 é — 🎤", "kept: \xc2\xa0 é — 🎤"},
        {"stray \x9b end", "stray " + fffd + " end"},
        {"truncated \xe2\x82", "truncated " + fffd},
        {"truncated \xe2\x82 mid", "truncated " + fffd + " mid"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong " + fffd + fffd + " " + fffd + fffd + fffd},
        {"surrogate \xed\xa0\x80", "surrogate " + fffd + fffd + fffd},
        {"beyond \xf4\x90\x80\x80", "beyond " + fffd + fffd + fffd + fffd},
        {"bytes \xfe\xff", "bytes " + fffd + fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_text(c.text), c.shown) << quoted_literal(c.text);
        // Once shown, a text is shown as it is.
        EXPECT_EQ(terminal_text(c.shown), c.shown) << quoted_literal(c.text);
    }
}

TEST(TerminalText, CapsTheLengthInCharactersWithAnEllipsis) {
    const std::string ellipsis = "\xe2\x80\xa6";
    const struct {
        std::string text;
        std::size_t max_chars;
        std::string shown;
    } cases[] = {
        {"abcdef", 0, "abcdef"},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcde" + ellipsis},
        {"ééééééé", 6, "ééééé" + ellipsis},
        // An escape is not cut in half.
        {"abcd\x1bxyz", 6, "abcd" + ellipsis},
        {"ab\x1b", 8, R"(ab\u{1b})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_text(c.text, c.max_chars), c.shown) << quoted_literal(c.text);
    }

    // A 10 kB description full of escapes: capped, and not one control byte left.
    std::string huge;
    while (huge.size() < 10'000) huge += "\x1b[31mred\r\xc2\x9b";
    const std::string shown = terminal_text(huge, 200);
    EXPECT_TRUE(shown.ends_with(ellipsis));
    EXPECT_LE(shown.size(), 200u + ellipsis.size());
    const std::string full = terminal_text(huge);
    EXPECT_GT(full.size(), huge.size());
    for (const std::string& text : {shown, full}) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            ASSERT_TRUE(byte >= 0x20 && byte != 0x7f) << i;
            if (byte == 0xc2) {
                ASSERT_GT(static_cast<unsigned char>(text[i + 1]), 0x9f) << i;
            }
        }
    }
}

}  // namespace
}  // namespace capture
