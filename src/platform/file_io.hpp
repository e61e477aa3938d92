#pragma once

// The few C library file calls whose flags or names differ between POSIX systems and Windows.

#include <cstddef>
#include <cstdint>
#include <string>

namespace capture::platform {

// Opens `path` for writing raw bytes, created or truncated, not inherited by child processes
// where the system supports that. A descriptor, or -1 with errno set.
int create_binary_file(const std::string& path);

// Writes up to `size` bytes at byte `offset` of the file without moving the file position, like
// POSIX pwrite. The count written, or -1 with errno set.
std::int64_t write_at(int fd, const void* data, std::size_t size, std::int64_t offset);

// The C library's text for an errno value; `buffer` may hold it.
const char* errno_text(int error_number, char* buffer, std::size_t size);

}  // namespace capture::platform
