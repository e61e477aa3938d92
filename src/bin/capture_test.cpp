// Records the default microphone and the system's audio output for CAPTURE_TEST_SECONDS (30 s
// unless the build says otherwise) into test_output_mic.wav and test_output_sys.wav in the
// current directory. Arguments are ignored.

#include <chrono>

#include "capture/recording.hpp"
#include "platform/platform.hpp"

int main() {
    return capture::run_capture_test(capture::platform::default_platform(),
                                     std::chrono::seconds(CAPTURE_TEST_SECONDS));
}
