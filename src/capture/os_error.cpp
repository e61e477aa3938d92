#include "capture/os_error.hpp"

#include <cstring>

namespace capture {
namespace {

// strerror_r comes in two flavours (GNU returns the text, POSIX fills the buffer); accept either.
[[maybe_unused]] const char* pick_text(const char* gnu_text, const char*) {
    return gnu_text;
}
[[maybe_unused]] const char* pick_text(int posix_rc, const char* buffer) {
    return posix_rc == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string os_error_description(int error_number) {
    char buffer[256] = {};
    return pick_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
}

std::string os_error_text(int error_number) {
    return os_error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace capture
