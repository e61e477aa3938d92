#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/recorder.hpp"

namespace capture::app {

// The device each track records from, as the recorder's lines name it: set by the main thread
// at the start and at each device change, read by whichever thread prints a line. Any thread.
class TrackDevices {
  public:
    void set(Track track, std::string device);
    // "mic: <device>" or "sys: <device>" ("mic" alone before a device is known).
    [[nodiscard]] std::string label(Track track) const;

  private:
    mutable std::mutex mutex_;
    std::array<std::string, 2> devices_;
};

// One of the library's or a backend's lines (their own tags and words, which capture_test keeps)
// in the recorder's voice: "[capture] ", what happened, and the track and device it concerns,
// e.g. "pulse system-audio stream error: Connection terminated" becomes "[capture] stream error:
// Connection terminated (sys: alsa_output.pci.monitor)". Empty for a line an event tells as well
// (a microphone stream error, a refused write): the event's line says it once.
std::optional<std::string> recorder_line(std::string_view line, const TrackDevices& devices);

// An event's line: "[capture] warning: <text> (mic: <device>)"; a device change or a recovery
// without "warning:", and without the backend's name at the start of a change's text.
std::string event_line(const Event& event, std::string_view text, const TrackDevices& devices);

}  // namespace capture::app
