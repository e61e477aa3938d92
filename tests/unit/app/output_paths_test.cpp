#include "app/output_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/test_files.hpp"
#include "platform/file_io.hpp"

namespace capture::app {
namespace {

namespace fs = std::filesystem;

// What stands where a file goes, or in the way of its folder.
enum class InTheWay {
    Nothing,
    File,
    Folder,
    FolderMissing,
    FolderIsAFile,
    LinkToFile,
    DanglingLink
};

void prepare(const test::TempDir& dir, InTheWay at) {
    switch (at) {
        case InTheWay::Nothing:
        case InTheWay::FolderMissing:
            break;
        case InTheWay::File:
            std::ofstream(dir.file("x-mic.wav")) << "keep";
            break;
        case InTheWay::Folder:
            fs::create_directory(dir.file("x-mic.wav"));
            break;
        case InTheWay::FolderIsAFile:
            std::ofstream(dir.file("sub")) << "keep";
            break;
        case InTheWay::LinkToFile:
            std::ofstream(dir.file("target")) << "keep";
            fs::create_symlink(dir.file("target"), dir.file("x-mic.wav"));
            break;
        case InTheWay::DanglingLink:
            fs::create_symlink(dir.file("target"), dir.file("x-mic.wav"));
            break;
    }
}

TEST(OutputPaths, EachProblemNamesThePathAndWhy) {
    struct Case {
        InTheWay at;
        bool overwrite;
        const char* name;    // inside the temporary folder
        const char* reason;  // empty: no problem
    };
    const Case cases[] = {
        {InTheWay::Nothing, false, "x-mic.wav", ""},
        {InTheWay::File, false, "x-mic.wav", "x-mic.wav exists; use -f/--force to overwrite it"},
        {InTheWay::File, true, "x-mic.wav", ""},
        {InTheWay::Folder, true, "x-mic.wav", "x-mic.wav is a folder, not a file"},
        {InTheWay::FolderMissing, false, "rec/x-mic.wav", "rec does not exist"},
        {InTheWay::FolderIsAFile, false, "sub/x-mic.wav", "sub is not a folder"},
        {InTheWay::LinkToFile, true, "x-mic.wav", "x-mic.wav is a symbolic link"},
        {InTheWay::DanglingLink, true, "x-mic.wav", "x-mic.wav is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.reason);
        test::TempDir dir;
        try {
            prepare(dir, c.at);
        } catch (const fs::filesystem_error&) {
            continue;  // no symbolic links here (Windows without the right)
        }
        const auto problem = output_path_problem(dir.file(c.name), c.overwrite);
        if (std::string(c.reason).empty()) {
            EXPECT_FALSE(problem) << *problem;
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(c.reason), std::string::npos) << *problem;
        EXPECT_NE(problem->find(dir.file(c.name)), std::string::npos) << *problem;
        // Looking creates nothing, and leaves what was there.
        EXPECT_FALSE(fs::exists(dir.file("rec")));
        if (c.at == InTheWay::File) {
            EXPECT_EQ(test::read_bytes(dir.file("x-mic.wav")).size(), 4u);
        }
    }
}

TEST(OutputPaths, AFolderWithoutWritePermissionIsNamed) {
    test::TempDir dir;
    const std::string folder = dir.file("locked");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (platform::folder_write_error(folder) == 0) {
        fs::permissions(folder, fs::perms::owner_all);
        GTEST_SKIP() << "the folder stays writable here (root, or Windows)";
    }
    const auto problem = output_path_problem(folder + "/x-sys.wav", false);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("no permission to create files in the folder " + folder),
              std::string::npos)
        << *problem;
}

TEST(OutputPaths, TheFirstProblemOfARunsFilesIsTheOne) {
    test::TempDir dir;
    std::ofstream(dir.file("x-sys.wav")) << "keep";
    const auto problem =
        output_paths_problem({dir.file("x-mic.wav"), dir.file("x-sys.wav")}, false);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("x-sys.wav exists"), std::string::npos) << *problem;
    EXPECT_FALSE(output_paths_problem({dir.file("x-mic.wav"), dir.file("x-sys.wav")}, true));
}

}  // namespace
}  // namespace capture::app
