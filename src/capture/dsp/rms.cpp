#include "capture/dsp/rms.hpp"

#include <cmath>

namespace capture::mixer {

// The library is built with floating-point contraction off (see CMakeLists.txt): otherwise a
// compiler may fuse the square into the sum (an FMA, as clang does on arm64 by default), which
// skips the square's rounding and gives another level on another machine.
float rms_level(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (float x : samples) {
        const float square = x * x;
        sum += square;
    }
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace capture::mixer
