/*
 * Turns a track's drift figures into one phrase for the summary, built in a fixed buffer: the
 * clock estimate first when there is one, then the correction.
 */
#include "app/drift_line.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace capture::app {

std::string drift_line(const TrackDrift& drift) {
    // Rounding first makes a net of 0.4 samples count as uncorrected, while -1087.3 gives "1087
    // samples removed": the sign picks the word and llabs prints the size.
    const auto net = static_cast<long long>(std::llround(drift.net_samples));
    const bool corrected = net != 0;
    const bool notable = drift.estimated && std::fabs(drift.ppm) >= kNotableDriftPpm;
    if (!corrected && !notable) return {};
    char text[160];
    int used = 0;
    if (drift.estimated) {
        used = std::snprintf(text, sizeof text, "device clock %.0f ppm %s; ", std::fabs(drift.ppm),
                             drift.ppm >= 0.0 ? "fast" : "slow");
    }
    if (!corrected) {
        std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "not corrected");
    } else {
        std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                      "%lld samples %s by a ratio of up to %.0f ppm to hold the timeline",
                      std::llabs(net), net < 0 ? "removed" : "added", drift.max_ratio_ppm);
    }
    return text;
}

}  // namespace capture::app
