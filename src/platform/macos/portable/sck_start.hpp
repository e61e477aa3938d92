#pragma once

// What the ScreenCaptureKit backend decides before a stream starts, free of Apple headers so that
// it is unit-tested on every platform: which display a start (or a restart) captures, and whether
// the recorder may start at all without screen recording access.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace capture::system {

// The display a start captures, as an index into `displays` (their CGDirectDisplayIDs, in the
// order the shareable content lists them): `previous`, the display captured before, while it is
// still there, so that a restart keeps to it; otherwise the first. None when there is no display
// at all. A restart asks for the content again: the display it had may have been unplugged.
std::optional<std::size_t> chosen_display(std::span<const std::uint32_t> displays,
                                          std::optional<std::uint32_t> previous);

// What System Settings > Privacy & Security calls the switch for screen and system audio capture
// on the running macOS, by its major version: "Screen Recording" up to macOS 14, "Screen & System
// Audio Recording" from macOS 15 on.
std::string_view screen_recording_setting(std::int64_t macos_major);

// CoreGraphics' screen capture access calls, as the recorder's first start uses them.
class ScreenAccess {
  public:
    // Whether this process may capture the screen and the system audio (asks nobody).
    virtual bool preflight() = 0;
    // Has the system ask the person, or point them to the setting.
    virtual void request() = 0;

  protected:
    ~ScreenAccess() = default;
};

// Before the recorder's first start. None when access is granted; otherwise asks the system
// once and returns the start's failure text, which names the setting as `macos_major` calls it.
// The start fails at once even so: access granted now only counts for a process started after
// it, and without it ScreenCaptureKit would deliver silence or fail later with less to go on.
std::optional<std::string> screen_access_refusal(ScreenAccess& access, std::int64_t macos_major);

}  // namespace capture::system
