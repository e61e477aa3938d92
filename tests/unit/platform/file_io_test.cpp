#include "platform/file_io.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "fakes/test_files.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace capture::platform {
namespace {

void close_fd(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

// Names reach these calls in UTF-8 on every platform (on Windows from the UTF-16 command line),
// and a file must come out under the name given, not under its bytes read in a code page.
TEST(FileIo, ANameOutsideAsciiIsCreatedAndRemovedUnderThatName) {
    test::TempDir dir;
    const std::string name = "J\xc3\xbcrgen \xd0\x93\xd0\xb0-mic.wav";  // "Jürgen Га-mic.wav"
    const std::filesystem::path expected =
        dir.path() / std::filesystem::path(std::u8string(name.begin(), name.end()));
    const std::u8string folder = dir.path().u8string();
    const std::string path = std::string(folder.begin(), folder.end()) + "/" + name;

    const int fd = create_binary_file(path, CreateMode::Exclusive);
    ASSERT_GE(fd, 0) << errno;
    close_fd(fd);
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_regular_file(expected, error));
    EXPECT_EQ(create_binary_file(path, CreateMode::Exclusive), -1);
    EXPECT_EQ(errno, EEXIST);

    EXPECT_EQ(remove_file(path), 0);
    EXPECT_FALSE(std::filesystem::exists(expected, error));
    EXPECT_EQ(remove_file(path), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace capture::platform
