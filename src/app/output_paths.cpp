#include "app/output_paths.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/file_io.hpp"

namespace capture::app {
namespace {

namespace fs = std::filesystem;

// Names are UTF-8 throughout the recorder, on Windows too, where a path made from a plain string
// would read it in the console's code page.
fs::path from_utf8(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

std::string to_utf8(const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// What is wrong with the folder a file goes into; empty when files may be created there.
std::optional<std::string> folder_problem(const fs::path& folder) {
    const std::string shown = to_utf8(folder);
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status)) return "the folder " + shown + " does not exist";
    if (!fs::is_directory(status)) return shown + " is not a folder";
    switch (platform::folder_write_error(shown)) {
        case 0:
            return std::nullopt;
        case EROFS:
            return "the folder " + shown + " is on a read-only file system";
        default:
            return "no permission to create files in the folder " + shown;
    }
}

}  // namespace

std::optional<std::string> output_path_problem(const std::string& path, bool overwrite) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(from_utf8(path), error);
    if (fs::is_symlink(status)) {
        return path + " is a symbolic link; a recording never writes through a link, nor " +
               "replaces one";
    }
    if (fs::is_directory(status)) return path + " is a folder, not a file";
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) {
            return path + " is not a regular file; -f/--force replaces regular files only";
        }
        if (!overwrite) return path + " exists; use -f/--force to overwrite it";
    }
    fs::path folder = from_utf8(path).parent_path();
    if (folder.empty()) folder = ".";
    if (auto problem = folder_problem(folder)) return "cannot create " + path + ": " + *problem;
    return std::nullopt;
}

std::optional<std::string> output_paths_problem(const std::vector<std::string>& paths,
                                                bool overwrite) {
    for (const std::string& path : paths) {
        if (auto problem = output_path_problem(path, overwrite)) return problem;
    }
    return std::nullopt;
}

}  // namespace capture::app
