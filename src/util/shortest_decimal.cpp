#include "util/shortest_decimal.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace capture {

std::string shortest_decimal(double value) {
    // The fewest significant digits that round-trip; 17 always do for a double.
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    // text is "[-]d[.ddd]e[+-]XX": split it into sign, significant digits and exponent. Plain
    // character buffers throughout: GCC 12 warns falsely (-Wrestrict) on std::string's
    // concatenations here.
    const bool negative = text[0] == '-';
    const char* e = std::strchr(text, 'e');
    char digits[24];
    std::size_t count = 0;
    for (const char* c = text + (negative ? 1 : 0); c < e; ++c) {
        if (*c != '.') digits[count++] = *c;
    }
    while (count > 1 && digits[count - 1] == '0') --count;
    digits[count] = '\0';
    const int exponent = std::atoi(e + 1);
    const int magnitude = exponent < 0 ? -exponent : exponent;

    char exp_form[40];
    std::snprintf(
        exp_form, sizeof exp_form, "%c%s%s%c%s%d", digits[0], count > 1 ? "." : "", digits + 1, 'e',
        exponent < 0 ? (magnitude < 10 ? "-0" : "-") : (magnitude < 10 ? "+0" : "+"), magnitude);

    char plain[400];
    const auto length = static_cast<int>(count);
    if (exponent < 0) {
        std::snprintf(plain, sizeof plain, "0.%0*d%s", -exponent - 1, 0, digits);
        if (exponent == -1) std::snprintf(plain, sizeof plain, "0.%s", digits);
    } else if (length <= exponent + 1) {
        // A whole number is written with all its digits, exactly (to_chars does so too): the
        // same length as the shortest digits padded with zeros.
        std::snprintf(plain, sizeof plain, "%.0f", std::fabs(value));
    } else {
        std::snprintf(plain, sizeof plain, "%.*s.%s", exponent + 1, digits, digits + exponent + 1);
    }
    std::string result = negative ? "-" : "";
    result += std::strlen(plain) <= std::strlen(exp_form) ? plain : exp_form;
    return result;
}

}  // namespace capture
