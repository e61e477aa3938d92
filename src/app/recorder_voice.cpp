#include "app/recorder_voice.hpp"

namespace capture::app {
namespace {

bool has_word(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// "[pulse mic i16 error] ": the microphone's error line of any backend and sample format.
bool is_mic_error_line(std::string_view line) {
    if (!line.starts_with('[')) return false;
    const std::size_t close = line.find("] ");
    if (close == std::string_view::npos) return false;
    const std::string_view tag = line.substr(1, close - 1);
    return has_word(tag, " mic ") && tag.ends_with(" error");
}

struct Rewrite {
    std::string_view prefix;  // the lower layer's start of the line
    Track track;
    std::string_view says;  // in its place; empty: the line is dropped
};

// A prefix that ends before the lower layer's own text, kept after the new words.
constexpr Rewrite kRewrites[] = {
    {"[mixer] mic WAV write error: ", Track::Mic, ""},
    {"[mixer] sys WAV write error: ", Track::System, ""},
    {"[mixer] mic WAV finalize error: ", Track::Mic, "cannot finish the file: "},
    {"[mixer] sys WAV finalize error: ", Track::System, "cannot finish the file: "},
    {"[mixer] SCK output view: ", Track::System, "conversion error: "},
    {"[mixer] SCK resample: ", Track::System, "conversion error: "},
    {"[mixer] mic output view: ", Track::Mic, "conversion error: "},
    {"[mixer] mic resample: ", Track::Mic, "conversion error: "},
    {"pulse system-audio stream error: ", Track::System, "stream error: "},
    {"pipewire system-audio stream error: ", Track::System, "stream error: "},
    {"wasapi system-audio stream error: ", Track::System, "stream error: "},
    {"wasapi system-audio: ", Track::System, ""},  // the rest is a sentence of its own
};

}  // namespace

void TrackDevices::set(Track track, std::string device) {
    std::lock_guard lock(mutex_);
    devices_[track == Track::Mic ? 0 : 1] = std::move(device);
}

std::string TrackDevices::label(Track track) const {
    std::lock_guard lock(mutex_);
    const std::string& device = devices_[track == Track::Mic ? 0 : 1];
    const char* name = track == Track::Mic ? "mic" : "sys";
    return device.empty() ? std::string(name) : std::string(name) + ": " + device;
}

std::optional<std::string> recorder_line(std::string_view line, const TrackDevices& devices) {
    if (line.starts_with("[capture]")) return std::string(line);
    if (is_mic_error_line(line)) return std::nullopt;
    for (const Rewrite& rewrite : kRewrites) {
        if (!line.starts_with(rewrite.prefix)) continue;
        const std::string_view rest = line.substr(rewrite.prefix.size());
        const bool dropped = rewrite.says.empty() && has_word(rewrite.prefix, "write error");
        if (dropped) return std::nullopt;
        return "[capture] " + std::string(rewrite.says) + std::string(rest) + " (" +
               devices.label(rewrite.track) + ")";
    }
    return "[capture] " + std::string(line);
}

std::string event_line(const Event& event, std::string_view text, const TrackDevices& devices) {
    const bool warning =
        event.kind != Event::Kind::DeviceChange && event.kind != Event::Kind::Recovered;
    // A backend names itself in its changes ("pulse system audio follows ..."): which one it is
    // tells the person nothing.
    for (std::string_view backend : {"pulse ", "pipewire ", "wasapi ", "sck "}) {
        if (text.starts_with(backend) && text.substr(backend.size()).starts_with("system audio")) {
            text.remove_prefix(backend.size());
        }
    }
    return std::string(warning ? "[capture] warning: " : "[capture] ") + std::string(text) + " (" +
           devices.label(event.track) + ")";
}

}  // namespace capture::app
