#pragma once

#include <atomic>
#include <memory>

#include "capture/recorder.hpp"

namespace capture::app {

// `-o -`: the recording's bytes on standard output (switched to binary mode where the system
// has text mode). The sink runs on the library's mixer thread; `reader_gone` is set when the
// reader closed the pipe (EPIPE), which ends the recording cleanly rather than as a failure.
struct StdoutStream {
    ByteSink sink;
    std::shared_ptr<std::atomic<bool>> reader_gone;
};
StdoutStream stdout_stream();

// The reason the sink gives when the reader went away.
inline constexpr const char* kReaderGone = "the reader closed standard output";

}  // namespace capture::app
