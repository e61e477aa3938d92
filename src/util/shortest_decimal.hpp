#pragma once

#include <string>

namespace capture {

// The shortest decimal text that reads back as exactly `value`, plain ("44100", "2.5") unless
// the exponent form is shorter ("1e-07"): what std::to_chars(first, last, value) writes. Written
// with snprintf and strtod because the floating-point to_chars is missing from Apple's C++
// library before macOS 13.3. Finite values only. Any thread; allocates.
std::string shortest_decimal(double value);

}  // namespace capture
