#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/rt/health_counter.hpp"
#include "capture/rt/sample_ring.hpp"
#include "capture/rt/wall_clock.hpp"
#include "platform/system_audio.hpp"

namespace capture::system {

// Receiver of the system-audio stream's deliveries: stamps the time of each delivery into
// last_callback_ms and copies its f32 values into the ring as (left, right) frames; values a full
// ring refuses, and deliveries in another format than the ring's, are counted in
// dropped_samples. Each delivery that reaches the ring is marked there with the instant its last
// frame was captured, on the monotonic clock: its arrival (the backend's, else `delivery_clock`'s)
// less the latency its timing names. A delivery of another stream than the one before
// (DeliveryTimeInfo::stream, where the backend counts its streams) has its mark announce a stream
// of its own (DeliveryMark::stream_rate), so the mixer places it on its own timing rather than on
// the old stream's line; from a backend that does not count them, the delivery after `new_stream`
// was raised (the backend told that it reopened its stream) is announced instead. Owned by the
// stream; destroyed when the stream is released.
class AudioHandler final : public platform::AudioSink {
  public:
    AudioHandler(SampleProducer producer, HealthCounter last_callback_ms,
                 HealthCounter dropped_samples, WallClock clock = &system_wall_clock,
                 DeliveryClock delivery_clock = &steady_delivery_clock,
                 std::shared_ptr<std::atomic<bool>> new_stream = nullptr);

    // Backend's delivery thread, one delivery at a time. Real-time safe: no allocation, and the
    // mutex is taken by this handler only.
    void on_output(const platform::SystemAudioDelivery& delivery,
                   const platform::DeliveryTimeInfo& timing) override;

  private:
    void push_buffer(const platform::AudioBuffer& buffer) noexcept;
    void push_planar_pair(const platform::AudioBuffer& left,
                          const platform::AudioBuffer& right) noexcept;
    void count_drops(std::size_t offered, std::size_t stored) noexcept;

    // Held across the whole push of one delivery.
    std::mutex producer_mutex_;
    SampleProducer producer_;
    HealthCounter last_callback_ms_;
    HealthCounter dropped_samples_;
    WallClock clock_;
    DeliveryClock delivery_clock_;
    std::shared_ptr<std::atomic<bool>> new_stream_;
    // Delivery thread, under producer_mutex_: the stream of the latest counted delivery (0: none
    // yet), and an announcement a full mark ring left for the next mark.
    std::uint64_t stream_ = 0;
    bool announce_next_ = false;
};

}  // namespace capture::system
