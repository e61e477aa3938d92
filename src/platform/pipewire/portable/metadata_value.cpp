#include "platform/pipewire/portable/metadata_value.hpp"

#include <cstdint>

namespace capture::platform::pipewire {

namespace {

// A cursor over the JSON text; every reader leaves it after what it read, or reports failure.
struct Reader {
    std::string_view text;
    std::size_t at = 0;

    void skip_space() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool take(char c) {
        skip_space();
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    bool hex4(std::uint32_t& out) {
        if (text.size() - at < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }
    static void put_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool string(std::string& out) {
        if (!take('"')) return false;
        out.clear();
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size()) return false;
            const char e = text[at++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        std::uint32_t low = 0;
                        if (text.substr(at, 2) != "\\u") return false;
                        at += 2;
                        if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        return false;  // a low surrogate alone
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    // Any JSON value, read over and dropped; nesting is bounded so a hostile value cannot
    // exhaust the stack.
    bool skip_value(int depth = 0) {
        if (depth > 64) return false;
        skip_space();
        if (at >= text.size()) return false;
        const char c = text[at];
        if (c == '"') {
            std::string ignored;
            return string(ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at;
            if (take(close)) return true;
            for (;;) {
                if (c == '{') {
                    std::string key;
                    if (!string(key) || !take(':')) return false;
                }
                if (!skip_value(depth + 1)) return false;
                if (take(close)) return true;
                if (!take(',')) return false;
            }
        }
        // A number, true, false or null: up to the next delimiter.
        const std::size_t start = at;
        while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
               text[at] != ' ' && text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
            ++at;
        return at > start;
    }
};

}  // namespace

std::optional<std::string> metadata_name(std::string_view json) {
    Reader reader{json};
    if (!reader.take('{')) return std::nullopt;
    if (reader.take('}')) return std::nullopt;
    for (;;) {
        std::string key;
        if (!reader.string(key) || !reader.take(':')) return std::nullopt;
        reader.skip_space();
        if (key == "name" && reader.at < json.size() && json[reader.at] == '"') {
            std::string value;
            if (!reader.string(value)) return std::nullopt;
            return value;
        }
        if (!reader.skip_value()) return std::nullopt;
        if (reader.take('}')) return std::nullopt;
        if (!reader.take(',')) return std::nullopt;
    }
}

}  // namespace capture::platform::pipewire
