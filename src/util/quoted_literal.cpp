#include "util/quoted_literal.hpp"

#include <cstdio>

namespace capture {
namespace {

void append_unicode_escape(std::string& out, unsigned code) {
    char escape[16];
    const int n = std::snprintf(escape, sizeof escape, "\\u{%x}", code);
    out.append(escape, static_cast<std::size_t>(n));
}

// The length of the valid UTF-8 sequence at `text[i]` (1 to 4), or 0 when none starts there;
// `bad` is then how many bytes the replacement stands for (the lead and the continuation bytes
// that still fitted it, so that a truncated sequence becomes one U+FFFD).
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& bad) {
    const auto lead = static_cast<unsigned char>(text[i]);
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // overlong
        if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // overlong
        if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return 0;
        const auto next = static_cast<unsigned char>(text[i + k]);
        if (next < low || next > high) return 0;
        low = 0x80;
        high = 0xbf;
        bad = k + 1;
    }
    return length;
}

}  // namespace

std::string terminal_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    out.reserve(text.size());
    std::size_t chars = 0;
    // Where the output is cut, should it turn out longer than max_chars: after the last whole
    // piece that leaves room for "…".
    std::size_t cut_at = std::string::npos;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t bad = 1;
        const std::size_t length = utf8_sequence(text, i, bad);
        const std::size_t before = out.size();
        std::size_t piece_chars = 1;
        if (length == 0) {
            out += "\xef\xbf\xbd";  // U+FFFD
            i += bad;
        } else if (byte < 0x20 || byte == 0x7f ||
                   (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f)) {
            const unsigned code = length == 2 ? static_cast<unsigned char>(text[i + 1]) : byte;
            switch (code) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    append_unicode_escape(out, code);
            }
            piece_chars = out.size() - before;  // escapes are ASCII
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
        if (max_chars > 0 && cut_at == std::string::npos && chars + piece_chars > max_chars - 1) {
            cut_at = before;
        }
        chars += piece_chars;
    }
    if (max_chars > 0 && chars > max_chars) {
        out.resize(cut_at);
        out += "\xe2\x80\xa6";  // …
    }
    return out;
}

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
