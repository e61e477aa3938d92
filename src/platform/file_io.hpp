#pragma once

// The few C library file calls whose flags or names differ between POSIX systems and Windows.

#include <cstddef>
#include <cstdint>
#include <string>

namespace capture::platform {

// What create_binary_file does with a name that is taken. None of them ever opens a file through
// a symbolic link (or, on Windows, a reparse point) in the path's last component: that fails
// with ELOOP, so a link planted where a recording goes cannot redirect its bytes elsewhere.
enum class CreateMode {
    Truncate,   // create, or empty whatever is there (capture_test's files)
    Exclusive,  // create a new file only: a taken name fails with EEXIST
    Replace,    // create, or empty an existing regular file; anything else fails with EEXIST
};

// Opens `path` for writing raw bytes as `mode` says (mode 0666 less the umask), not inherited by
// child processes where the system supports that. A descriptor, or -1 with errno set.
int create_binary_file(const std::string& path, CreateMode mode);

// 0 when new files may be created in the folder `folder` as far as the system tells without
// creating one, else the errno a creation would meet there (EACCES, EROFS). Windows: always 0,
// since its access lists are known only by trying: the creation itself reports the refusal.
int folder_write_error(const std::string& folder);

// Removes the file `path` (not through a link: a link itself is removed). 0, or -1 with errno
// set.
int remove_file(const std::string& path);

// Writes up to `size` bytes at byte `offset` of the file without moving the file position, like
// POSIX pwrite. The count written, or -1 with errno set.
std::int64_t write_at(int fd, const void* data, std::size_t size, std::int64_t offset);

// Cuts the file at `size` bytes, like POSIX ftruncate. 0, or -1 with errno set.
int truncate_file(int fd, std::int64_t size);

// The C library's text for an errno value; `buffer` may hold it.
const char* errno_text(int error_number, char* buffer, std::size_t size);

}  // namespace capture::platform
