#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/delivery_time_info.hpp"

namespace capture::fakes {

// A timing a backend hands with a delivery, and where the receiver must then mark the delivery.
struct DeliveryTimeCase {
    const char* what;
    platform::DeliveryTimeInfo timing;
    std::chrono::steady_clock::time_point marked_at;
    bool on_server_clock;
};

// The timings the backends hand out, for a receiver whose own clock reads `now`: the receiver's
// clock is the arrival unless the backend read one, and the latency counts back from it.
inline std::vector<DeliveryTimeCase> delivery_time_cases(
    std::chrono::steady_clock::time_point now) {
    using namespace std::chrono_literals;
    const auto backend_arrival = now - 40ms;
    return {
        {"an arrival alone (WASAPI, CoreAudio, ScreenCaptureKit)", {}, now, false},
        {"audio the server holds back (PulseAudio)",
         {2500us, false, std::nullopt},
         now - 2500us,
         false},
        {"placed by the server's clock (PipeWire)", {300us, true, std::nullopt}, now - 300us, true},
        {"an arrival the backend read itself",
         {1ms, false, backend_arrival},
         backend_arrival - 1ms,
         false},
    };
}

}  // namespace capture::fakes
