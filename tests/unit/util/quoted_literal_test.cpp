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

}  // namespace
}  // namespace capture
