#pragma once

namespace capture::app {

// The project's version, from the build.
inline constexpr const char* kVersion = CAPTURE_VERSION;

}  // namespace capture::app
