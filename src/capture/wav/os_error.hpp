#pragma once

#include <string>

namespace capture {

// "<system description> (os error N)" for an errno value, e.g.
// "No such file or directory (os error 2)". Any thread; allocates.
std::string os_error_text(int error_number);

// The system's description alone, e.g. "No such file or directory". Any thread; allocates.
std::string os_error_description(int error_number);

}  // namespace capture
