#pragma once

#include <span>

namespace capture::mixer {

// Root mean square of linear sample values, all in single precision: each square rounded to a
// float, the squares summed in order, divided by the count as a float. 0 for no samples. Any
// thread; real-time safe.
float rms_level(std::span<const float> samples);

}  // namespace capture::mixer
