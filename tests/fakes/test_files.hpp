#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace capture::test {

// A fresh directory under the system's temporary directory, removed with its content at the end
// of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Whole content of a file (empty when it cannot be read).
std::vector<std::uint8_t> read_bytes(const std::string& path);

// Little-endian fields of a byte vector.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset);
float f32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset);

// Lowers the process's file-size limit for one scope, with SIGXFSZ ignored so that a write past
// the limit fails with EFBIG ("File too large") instead of ending the process. Windows has no
// such limit: there the class does nothing, and tests that need it skip when !kAvailable.
class FileSizeLimit {
  public:
#ifdef _WIN32
    static constexpr bool kAvailable = false;
#else
    static constexpr bool kAvailable = true;
#endif
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
#ifndef _WIN32
    rlimit old_{};
    void (*old_handler_)(int);
#endif
};

// Write system calls (write, pwrite, ...) made so far by the calling thread; none where the
// system does not count them.
std::optional<std::uint64_t> write_calls_of_this_thread();

}  // namespace capture::test
