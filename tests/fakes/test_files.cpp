/*
 * Gives tests a scratch directory, byte-level readback of files, a temporary file-size limit and a
 * count of write calls. The two scope classes undo in their destructors what their constructors
 * set up. Bytes loaded with read_bytes can be picked apart at given offsets, the float reader
 * going through the integer one.
 */
#include "fakes/test_files.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace capture::test {

TempDir::TempDir() {
    // A fresh name until one is free: create_directory fails on an existing one.
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("capture-test-" + std::to_string(seed()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("no temporary directory could be created");
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    // Starts at the highest byte, so the result does not depend on the host's byte order: 01 02 00
    // 00 gives 0x0201. at() throws past the end.
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(offset + static_cast<std::size_t>(i));
    return v;
}

float f32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    const std::uint32_t bits = u32_at(bytes, offset);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

#ifdef _WIN32
FileSizeLimit::FileSizeLimit(std::uint64_t) {}

FileSizeLimit::~FileSizeLimit() = default;
#else
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Ignored before the limit drops, and restored only after it is back up, so the signal cannot
    // end the process in between.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    // Only the soft limit changes; the untouched hard limit lets the destructor raise it again.
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
}
#endif

std::optional<std::uint64_t> write_calls_of_this_thread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscw:") return value;
    }
    return std::nullopt;
}

}  // namespace capture::test
