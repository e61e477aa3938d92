/*
 * Turns a typed recording length into milliseconds. parse_duration picks one of three readings by
 * the shape of the text; the helpers return an empty optional for malformed text, and
 * parse_duration turns that into an error message and applies the limits. The arithmetic is in
 * whole milliseconds, and a finer fraction is refused rather than rounded.
 */
#include "app/duration.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace capture::app {
namespace {

using std::chrono::milliseconds;

constexpr std::int64_t kMaxMillis = 24LL * 3600 * 1000;

// Digits with an optional fraction ("12", "2.5"), as milliseconds per unit of `unit_ms`.
// Nothing for anything else, or for more precision than a millisecond.
std::optional<std::int64_t> number_ms(std::string_view text, std::int64_t unit_ms,
                                      bool fraction_allowed) {
    // Nine characters keep the number below 1,000,000,000, so even in hours the product stays near
    // 3.6e15 and fits 64 bits.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        whole = whole * 10 + (text[i] - '0');
    }
    if (i == 0) return std::nullopt;
    std::int64_t ms = whole * unit_ms;
    if (i == text.size()) return ms;
    if (!fraction_allowed || text[i] != '.' || i + 1 == text.size()) return std::nullopt;
    // The worth of the next decimal digit: for "2.5" in seconds it falls from 1000 to 100, and 5 *
    // 100 brings 2000 to 2500. A fourth decimal of a second finds it at 1 and is refused.
    std::int64_t scale = unit_ms;
    for (++i; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        if (scale % 10 != 0) return std::nullopt;  // finer than a millisecond
        scale /= 10;
        ms += (text[i] - '0') * scale;
    }
    return ms;
}

std::optional<std::int64_t> clock_form(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = text.find(':', start)) != std::string_view::npos;
         start = colon + 1) {
        fields.push_back(text.substr(start, colon - start));
    }
    fields.push_back(text.substr(start));
    if (fields.size() > 3) return std::nullopt;
    static constexpr std::int64_t kUnits[] = {3600 * 1000, 60 * 1000, 1000};
    // Fields are matched to units from the right: two fields start at minutes, three at hours.
    const std::size_t first_unit = 3 - fields.size();
    std::int64_t total = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const bool last = f + 1 == fields.size();
        // Every field after the first is two digits below 60 (seconds may carry a fraction).
        if (f > 0 &&
            (fields[f].size() < 2 || !std::isdigit(static_cast<unsigned char>(fields[f][1])) ||
             (fields[f].size() > 2 && fields[f][2] != '.'))) {
            return std::nullopt;
        }
        auto ms = number_ms(fields[f], kUnits[first_unit + f], last);
        if (!ms) return std::nullopt;
        // The first field may exceed 59, so "90:00" is 90 minutes, but "1:60" is refused because
        // 60000 reaches 60 * 1000.
        if (f > 0 && *ms >= 60 * kUnits[first_unit + f]) return std::nullopt;
        total += *ms;
    }
    return total;
}

// "1m30s" adds 60000 and then 30000. next_unit moves past each unit used, so a repeated or
// out-of-order unit, as in "30s1m", runs off the table and is refused.
std::optional<std::int64_t> unit_form(std::string_view text) {
    // Units in this order, each at most once: h, m, s.
    static constexpr struct {
        char unit;
        std::int64_t ms;
    } kUnits[] = {{'h', 3600 * 1000}, {'m', 60 * 1000}, {'s', 1000}};
    std::int64_t total = 0;
    std::size_t next_unit = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
            ++end;
        }
        if (end == text.size()) return std::nullopt;  // a number without its unit
        std::size_t u = next_unit;
        while (u < std::size(kUnits) && kUnits[u].unit != text[end]) ++u;
        if (u == std::size(kUnits)) return std::nullopt;
        // Only the last part may carry a fraction.
        auto ms = number_ms(text.substr(start, end - start), kUnits[u].ms, end + 1 == text.size());
        if (!ms) return std::nullopt;
        total += *ms;
        next_unit = u + 1;
        start = end + 1;
    }
    return total;
}

}  // namespace

std::expected<milliseconds, std::string> parse_duration(std::string_view text) {
    std::optional<std::int64_t> ms;
    // The colon test comes first, so "1:30s" goes to the clock reading and fails there instead of
    // being taken as units.
    if (text.find(':') != std::string_view::npos) {
        ms = clock_form(text);
    } else if (!text.empty() && std::isalpha(static_cast<unsigned char>(text.back()))) {
        ms = unit_form(text);
    } else {
        ms = number_ms(text, 1000, true);
    }
    if (!ms) {
        return std::unexpected("invalid duration \"" + std::string(text) +
                               "\": use seconds (90), units (1m30s, 2h) or a clock (1:30:00)");
    }
    // Zero in its various forms, such as "0s" or "0:00", ends here; a minus sign has already
    // failed as malformed.
    if (*ms <= 0)
        return std::unexpected("invalid duration \"" + std::string(text) +
                               "\": it must be more than 0");
    if (*ms > kMaxMillis)
        return std::unexpected("invalid duration \"" + std::string(text) + "\": at most 24 hours");
    return milliseconds(*ms);
}

}  // namespace capture::app
