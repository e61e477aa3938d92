#pragma once

#include <cmath>
#include <span>

namespace capture::mixer {

// Root mean square of linear sample values, all in single precision: squares summed in order,
// divided by the count as a float. 0 for no samples. Any thread; real-time safe.
inline float rms_level(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (float x : samples) sum += x * x;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace capture::mixer
