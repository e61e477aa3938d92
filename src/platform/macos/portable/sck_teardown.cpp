#include "platform/macos/portable/sck_teardown.hpp"

#include "platform/macos/portable/sck_errors.hpp"

namespace capture::platform {

void tear_down(const SckStreamProgress& progress, SckTeardownSteps& steps) {
    if (progress.capture_started) steps.stop_capture(system::kCompletionTimeout);
    if (progress.screen_output_added) steps.remove_output(SckOutput::Screen);
    if (progress.audio_output_added) steps.remove_output(SckOutput::Audio);
    // Even without an output nothing is lost by draining: it is one empty block on the queue.
    steps.drain_output_queue();
    steps.release_handler();
}

}  // namespace capture::platform
