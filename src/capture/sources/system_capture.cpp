#include "capture/sources/system_capture.hpp"

#include <utility>

#include "capture/sources/audio_handler.hpp"

namespace capture::system {

std::expected<SystemCapture, std::string> start_sck_capture(platform::SystemAudioBackend& backend,
                                                            HealthCounter last_callback_ms,
                                                            const std::string& device,
                                                            DeliveryClock clock) {
    return start_sck_capture(backend, std::move(last_callback_ms), device,
                             platform::FollowOptions{}, clock);
}

std::expected<SystemCapture, std::string> start_sck_capture(platform::SystemAudioBackend& backend,
                                                            HealthCounter last_callback_ms,
                                                            const std::string& device,
                                                            platform::FollowOptions follow,
                                                            DeliveryClock clock) {
    auto [producer, consumer] = make_sample_ring(kSystemRingCapacity);
    HealthCounter dropped_samples = make_health_counter();
    auto handler = std::make_unique<AudioHandler>(std::move(producer), std::move(last_callback_ms),
                                                  dropped_samples, &system_wall_clock, clock);
    auto stream = backend.start_following(device, std::move(handler), std::move(follow));
    // On failure the backend has destroyed the handler; the consumer and the counter go with
    // this frame.
    if (!stream) return std::unexpected(std::move(stream.error()));
    return SystemCapture{std::move(consumer), std::move(*stream), std::move(dropped_samples)};
}

}  // namespace capture::system
