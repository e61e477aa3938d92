// Records the default microphone and the system's audio output for CAPTURE_TEST_SECONDS (30 s
// unless the build says otherwise) into test_output_mic.wav and test_output_sys.wav in the
// current directory. Arguments are ignored.
// Exit status: 0 both files complete, 1 a file is missing or incomplete, 101 the capture could not
// start.

#include <chrono>
#include <csignal>

#include "capture/driver/recording.hpp"
#include "platform/platform.hpp"

int main() {
#ifdef SIGXFSZ
    // At a file-size limit a write should fail like on a full disk, so the recording carries on
    // and reports the file as incomplete, rather than the process being killed.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return capture::run_capture_test(capture::platform::default_platform(),
                                     std::chrono::seconds(CAPTURE_TEST_SECONDS));
}
