#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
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

#ifdef _WIN32

namespace {

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return EINVAL;
        default:
            return EIO;
    }
}

// Names are UTF-8 throughout the program, on Windows too: the wide form the system takes them
// in. Empty when `path` is no UTF-8 (or empty).
std::wstring wide(const std::string& path) {
    if (path.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(path.size(), INT_MAX));
    const int chars =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (chars <= 0) return {};
    std::wstring out(static_cast<std::size_t>(chars), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, out.data(), chars);
    return out;
}

int failed(HANDLE handle, int error_number) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    errno = error_number;
    return -1;
}

}  // namespace

int create_binary_file(const std::string& path, CreateMode mode) {
    // The reparse point itself is opened, never what it points to, so that it can be refused.
    // The handle is not inheritable (no security attributes), and the descriptor over it is
    // binary: the C runtime would otherwise turn every 0x0A byte into 0x0D 0x0A.
    const DWORD disposition = mode == CreateMode::Exclusive ? CREATE_NEW : OPEN_ALWAYS;
    const std::wstring name = wide(path);
    if (name.empty()) {
        errno = path.empty() ? ENOENT : EINVAL;
        return -1;
    }
    HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed(handle, errno_of(::GetLastError()));
    const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info{};
    if (disk && !::GetFileInformationByHandle(handle, &info)) {
        return failed(handle, errno_of(::GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return failed(handle, ELOOP);
    if (mode == CreateMode::Replace && !disk) return failed(handle, EEXIST);
    if (disk && !::SetEndOfFile(handle)) return failed(handle, errno_of(::GetLastError()));
    const int fd =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) return failed(handle, EMFILE);
    return fd;
}

#else

int create_binary_file(const std::string& path, CreateMode mode) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    switch (mode) {
        case CreateMode::Truncate:
            flags |= O_TRUNC;
            break;
        case CreateMode::Exclusive:
            flags |= O_EXCL;
            break;
        case CreateMode::Replace:
            // Not truncated before it is known to be a regular file; without a reader a FIFO
            // refuses at once instead of holding the open.
            flags |= O_NONBLOCK;
            break;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 || mode != CreateMode::Replace) return fd;
    struct stat st {};
    int error_number = 0;
    if (::fstat(fd, &st) != 0) {
        error_number = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error_number = EEXIST;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
               ::ftruncate(fd, 0) != 0) {
        error_number = errno;
    }
    if (error_number == 0) return fd;
    ::close(fd);
    errno = error_number;
    return -1;
}

#endif

int folder_write_error(const std::string& folder) {
#ifdef _WIN32
    (void)folder;
    return 0;
#else
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
#endif
}

int truncate_file(int fd, std::int64_t size) {
#ifdef _WIN32
    const errno_t error = ::_chsize_s(fd, size);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
#else
    return ::ftruncate(fd, static_cast<off_t>(size));
#endif
}

int remove_file(const std::string& path) {
#ifdef _WIN32
    const std::wstring name = wide(path);
    if (name.empty()) {
        errno = path.empty() ? ENOENT : EINVAL;
        return -1;
    }
    if (::DeleteFileW(name.c_str())) return 0;
    errno = errno_of(::GetLastError());
    return -1;
#else
    return ::unlink(path.c_str());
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
