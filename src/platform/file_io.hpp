#pragma once

// The few C library file calls whose flags or names differ between POSIX systems and Windows.

#include <cstddef>
#include <string>

namespace capture::platform {

// Opens `path` for writing raw bytes, created or truncated, not inherited by child processes
// where the system supports that. A descriptor, or -1 with errno set.
int create_binary_file(const std::string& path);

// The C library's text for an errno value; `buffer` may hold it.
const char* errno_text(int error_number, char* buffer, std::size_t size);

}  // namespace capture::platform
