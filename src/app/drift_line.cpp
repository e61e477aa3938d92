#include "app/drift_line.hpp"

#include <cmath>
#include <cstdio>

namespace capture::app {

std::string drift_line(const TrackDrift& drift) {
    const bool corrected = drift.samples_added + drift.samples_removed > 0;
    const bool notable = drift.estimated && std::fabs(drift.ppm) >= kNotableDriftPpm;
    if (!corrected && !notable) return {};
    std::string line;
    if (drift.estimated) {
        char clock[64];
        std::snprintf(clock, sizeof clock, "device clock %.0f ppm %s; ", std::fabs(drift.ppm),
                      drift.ppm >= 0.0 ? "fast" : "slow");
        line = clock;
    }
    return line + std::to_string(drift.samples_removed) + " samples removed, " +
           std::to_string(drift.samples_added) + " added to hold the timeline";
}

}  // namespace capture::app
