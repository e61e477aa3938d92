#include "capture/dsp/rate_steps.hpp"

#include <algorithm>

namespace capture::mixer {

std::vector<std::uint32_t> supported_rates_near(std::uint32_t rate) {
    if (output_rate_supported(rate)) return {rate};
    std::vector<std::uint32_t> near;
    // Neighbouring supported rates lie at most 840 Hz apart: a walk of microseconds.
    const std::uint32_t below_start = std::min(rate, kHighestOutputRate + 1);
    for (std::uint32_t r = below_start; r-- > kLowestOutputRate;) {
        if (output_rate_supported(r)) {
            near.push_back(r);
            break;
        }
    }
    for (std::uint32_t r = std::max(rate, kLowestOutputRate - 1) + 1; r <= kHighestOutputRate;
         ++r) {
        if (output_rate_supported(r)) {
            near.push_back(r);
            break;
        }
    }
    return near;
}

}  // namespace capture::mixer
