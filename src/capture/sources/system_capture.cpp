#include "capture/sources/system_capture.hpp"

#include <atomic>
#include <memory>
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
    // A stream the backend opened again (another output, after a failure or a stall) is placed
    // as a stream of its own. A backend that counts its streams says so with each delivery; from
    // one that does not, the change callback, told after the new stream opened, marks the
    // deliveries from then on. Without a change callback the backend prints its own lines.
    std::shared_ptr<std::atomic<bool>> new_stream;
    if (follow.on_change) {
        new_stream = std::make_shared<std::atomic<bool>>(false);
        follow.on_change = [new_stream, also = std::move(follow.on_change)](
                               const std::string& device, platform::StreamChange why,
                               const std::string& text) {
            new_stream->store(true, std::memory_order_release);
            also(device, why, text);
        };
    }
    auto handler =
        std::make_unique<AudioHandler>(std::move(producer), std::move(last_callback_ms),
                                       dropped_samples, &system_wall_clock, clock, new_stream);
    auto stream = backend.start_following(device, std::move(handler), std::move(follow));
    // On failure the backend has destroyed the handler; the consumer and the counter go with
    // this frame.
    if (!stream) return std::unexpected(std::move(stream.error()));
    return SystemCapture{std::move(consumer), std::move(*stream), std::move(dropped_samples)};
}

}  // namespace capture::system
