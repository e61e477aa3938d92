#pragma once

// The order in which a ScreenCaptureKit stream handle winds down, so that no delivery ever runs
// against a destroyed AudioHandler: stop capture (bounded wait) when it was started, remove each
// output that was added, drain the output queue, and only then release the handler.

#include <chrono>

namespace capture::platform {

// How far a stream handle got before it is released (a failed start releases it part-way).
struct SckStreamProgress {
    bool audio_output_added = false;
    bool screen_output_added = false;
    bool capture_started = false;
};

// The stream's two outputs: audio, and the screen output that only takes the video frames off
// ScreenCaptureKit's hands.
enum class SckOutput { Audio, Screen };

// The backend's implementation of each step; called on the releasing thread, never on the
// output queue.
class SckTeardownSteps {
  public:
    // Asks the stream to stop; returns once ScreenCaptureKit confirmed or `timeout` passed.
    virtual void stop_capture(std::chrono::seconds timeout) = 0;
    virtual void remove_output(SckOutput output) = 0;
    // Returns once any delivery in flight has finished; no delivery reaches the handler after.
    virtual void drain_output_queue() = 0;
    virtual void release_handler() = 0;

  protected:
    ~SckTeardownSteps() = default;
};

// Runs the steps that apply, in order.
void tear_down(const SckStreamProgress& progress, SckTeardownSteps& steps);

}  // namespace capture::platform
