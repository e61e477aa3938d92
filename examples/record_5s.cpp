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
    options.length = std::chrono::seconds(5);  // each file holds exactly 5 s
    auto recording = capture::Recording::start(options);
    if (!recording) {
        std::fprintf(stderr, "cannot start: %s\n", recording.error().c_str());
        return 1;
    }
    // Until both tracks are full, or at most 7 s should a source stall.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    auto full = [&recording] {
        for (capture::Track track : {capture::Track::Mic, capture::Track::System}) {
            const capture::TrackHealth health = recording->health(track);
            if (health.samples_written < health.samples_wanted) return false;
        }
        return true;
    };
    while (!full() && std::chrono::steady_clock::now() < give_up) {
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
