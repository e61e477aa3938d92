#include "platform/file_io.hpp"

#include <fcntl.h>

#include <cstring>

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

const char* errno_text(int error_number, char* buffer, std::size_t size) {
#ifdef _WIN32
    return strerror_s(buffer, size, error_number) == 0 ? buffer : "Unknown error";
#else
    return pick_text(strerror_r(error_number, buffer, size), buffer);
#endif
}

}  // namespace capture::platform
