// Records five seconds of the default microphone and the system audio through the public API,
// printing the levels as they come, then the summary.

#include <capture/recorder.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

int main() {
    capture::RecorderOptions options;
    options.mic_path = "example-mic.wav";
    options.system_path = "example-sys.wav";
    auto recording = capture::Recording::start(options);
    if (!recording) {
        std::fprintf(stderr, "cannot start: %s\n", recording.error().c_str());
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const capture::LevelSnapshot levels = recording->levels();
        std::fprintf(stderr, "mic %.4f  sys %.4f\n", levels.mic.rms, levels.system.rms);
        while (auto event = recording->next_event()) {
            std::fprintf(stderr, "warning: %s\n", event->text.c_str());
        }
    }
    const capture::Summary summary = recording->stop();
    for (const capture::TrackSummary& track : summary.tracks) {
        std::printf("%s: %.2f s, %llu samples dropped\n", track.path.c_str(), track.seconds,
                    static_cast<unsigned long long>(track.dropped_samples));
    }
    return 0;
}
