#include "app/progress_line.hpp"

namespace capture::app {

std::string progress_line(const ProgressInfo& info) {
    std::string line = "[capture] " + clock_text(info.elapsed);
    auto track = [&line](const char* name, const TrackStatus& status) {
        if (!status.recorded) return;
        line += std::string(" ") + name + " " + dbfs_text(status.rms) + " dBFS (peak " +
                dbfs_text(status.peak) + ")";
    };
    track("mic", info.mic);
    track("sys", info.sys);
    line +=
        " dropped " + std::to_string(info.dropped) + " warnings " + std::to_string(info.warnings);
    if (!info.warning.empty()) line += ": " + info.warning;
    return line;
}

}  // namespace capture::app
