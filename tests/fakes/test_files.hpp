#pragma once

#include <cstdint>
#include <filesystem>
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

}  // namespace capture::test
