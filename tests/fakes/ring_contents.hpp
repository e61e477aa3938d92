#pragma once

#include <vector>

#include "capture/rt/sample_ring.hpp"

namespace capture::fakes {

// Pops everything that waits in the ring.
inline std::vector<float> drain(SampleConsumer& consumer) {
    std::vector<float> values(consumer.available());
    (void)consumer.pop_block(values);
    return values;
}

}  // namespace capture::fakes
