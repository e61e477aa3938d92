#include "capture/wav/os_error.hpp"

#include "platform/file_io.hpp"

namespace capture {

std::string os_error_description(int error_number) {
    char buffer[256] = {};
    return platform::errno_text(error_number, buffer, sizeof buffer);
}

std::string os_error_text(int error_number) {
    return os_error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace capture
