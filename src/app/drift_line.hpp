#pragma once

#include <string>

#include "capture/recorder.hpp"

namespace capture::app {

// A device clock this far off is worth a word even when nothing needed correcting yet.
inline constexpr double kNotableDriftPpm = 100.0;

// The summary's word on how a track was held to the clock, e.g. "device clock 302 ppm fast; 1087
// samples removed by a ratio of up to 310 ppm to hold the timeline" (the net of what the ratio
// added and removed, and the largest change of the ratio). Empty when there is nothing to tell:
// less than a sample corrected and no notable estimate.
std::string drift_line(const TrackDrift& drift);

}  // namespace capture::app
