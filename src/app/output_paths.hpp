#pragma once

#include <optional>
#include <string>
#include <vector>

namespace capture::app {

// Why a file of the recording cannot be created at `path`, found before any device is opened,
// e.g. "cannot create rec/x-mic.wav: the folder rec does not exist"; empty when nothing is in its
// way. `overwrite` (-f): an existing regular file may be replaced; a symbolic link never is, nor
// written through. The library checks again as it creates each file, since the folder or the
// name may change meanwhile.
std::optional<std::string> output_path_problem(const std::string& path, bool overwrite);

// The first problem of any of `paths`.
std::optional<std::string> output_paths_problem(const std::vector<std::string>& paths,
                                                bool overwrite);

}  // namespace capture::app
