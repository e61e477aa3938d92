#include "util/shortest_decimal.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace capture {

std::string shortest_decimal(double value) {
    // The fewest significant digits that round-trip; 17 always do for a double.
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    // text is "[-]d[.ddd]e[+-]XX": split it into sign, digits and exponent.
    std::string scientific(text);
    std::string sign;
    std::size_t at = 0;
    if (scientific[0] == '-') {
        sign = "-";
        at = 1;
    }
    const std::size_t e = scientific.find('e');
    std::string significand;
    for (std::size_t i = at; i < e; ++i) {
        if (scientific[i] != '.') significand += scientific[i];
    }
    while (significand.size() > 1 && significand.back() == '0') significand.pop_back();
    const int exponent = std::atoi(scientific.c_str() + e + 1);

    std::string exponent_text = std::to_string(exponent < 0 ? -exponent : exponent);
    if (exponent_text.size() < 2) exponent_text.insert(0, "0");
    std::string exp_form = significand.substr(0, 1);
    if (significand.size() > 1) exp_form += "." + significand.substr(1);
    exp_form += (exponent < 0 ? "e-" : "e+") + exponent_text;

    std::string plain;
    const auto length = static_cast<int>(significand.size());
    if (exponent < 0) {
        plain = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + significand;
    } else if (length <= exponent + 1) {
        // A whole number is written with all its digits, exactly (to_chars does so too): the
        // same length as the shortest digits padded with zeros.
        char whole[400];
        std::snprintf(whole, sizeof whole, "%.0f", std::fabs(value));
        plain = whole;
    } else {
        plain = significand.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
                significand.substr(static_cast<std::size_t>(exponent + 1));
    }
    return sign + (plain.size() <= exp_form.size() ? plain : exp_form);
}

}  // namespace capture
