#pragma once

#include <string>

#include "capture/recorder.hpp"

namespace capture::app {

// A device clock this far off is worth a word even when nothing needed correcting yet.
inline constexpr double kNotableDriftPpm = 100.0;

// The summary's word on how a track was held to the clock, e.g. "device clock 302 ppm fast; 1087
// samples removed, 0 added to hold the timeline". Empty when there is nothing to tell: nothing
// added or removed and no notable estimate.
std::string drift_line(const TrackDrift& drift);

}  // namespace capture::app
