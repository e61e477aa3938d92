#include "platform/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace capture::platform {

namespace {

// strerror_r comes in two flavours (GNU returns the text, POSIX fills the buffer); accept either.
[[maybe_unused]] const char* pick_text(const char* gnu_text, const char*) {
    return gnu_text;
}
[[maybe_unused]] const char* pick_text(int posix_rc, const char* buffer) {
    return posix_rc == 0 ? buffer : "Unknown error";
}

}  // namespace

int create_binary_file(const std::string& path) {
#ifdef _WIN32
    // Without O_BINARY the C runtime would turn every 0x0A byte into 0x0D 0x0A.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_NOINHERIT, 0666);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
}

std::int64_t write_at(int fd, const void* data, std::size_t size, std::int64_t offset) {
#ifdef _WIN32
    // The C runtime has no positioned write: move there, write, and move back to where the
    // sequential writes continue. A failed move back is reported as a failed write.
    const __int64 resume = ::_lseeki64(fd, 0, SEEK_CUR);
    if (resume < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    const auto count =
        static_cast<unsigned int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
    const int n = ::_write(fd, data, count);
    const int saved = errno;
    if (::_lseeki64(fd, resume, SEEK_SET) < 0) return -1;
    errno = saved;
    return n;
#else
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
#endif
}

const char* errno_text(int error_number, char* buffer, std::size_t size) {
#ifdef _WIN32
    return strerror_s(buffer, size, error_number) == 0 ? buffer : "Unknown error";
#else
    return pick_text(strerror_r(error_number, buffer, size), buffer);
#endif
}

}  // namespace capture::platform
