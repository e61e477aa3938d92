#include "app/stdout_stream.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "capture/wav/os_error.hpp"

namespace capture::app {

StdoutStream stdout_stream() {
#ifdef _WIN32
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
    auto gone = std::make_shared<std::atomic<bool>>(false);
    ByteSink sink = [gone](std::span<const std::uint8_t> bytes, std::string& reason) {
        errno = 0;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
                             std::fflush(stdout) == 0;
        if (written) return true;
        const int error_number = errno;
        if (error_number == EPIPE) {
            gone->store(true);
            reason = kReaderGone;
        } else {
            reason = error_number != 0 ? os_error_description(error_number)
                                       : std::string("standard output refused the bytes");
        }
        return false;
    };
    return {std::move(sink), std::move(gone)};
}

}  // namespace capture::app
