#include "util/quoted_literal.hpp"

#include <cstdio>

namespace capture {
namespace {

void append_unicode_escape(std::string& out, unsigned code) {
    char escape[16];
    const int n = std::snprintf(escape, sizeof escape, "\\u{%x}", code);
    out.append(escape, static_cast<std::size_t>(n));
}

}  // namespace

std::string quoted_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            append_unicode_escape(out, byte);
            continue;
        }
        // U+0080..U+009F, encoded in UTF-8 as C2 80..C2 9F.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                append_unicode_escape(out, next);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    out += '"';
    return out;
}

}  // namespace capture
