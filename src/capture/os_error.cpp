#include "capture/os_error.hpp"

#include "platform/file_io.hpp"

namespace capture {

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    const char* text = platform::errno_text(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace capture
