#include "capture/sources/audio_handler.hpp"

#include <utility>

namespace capture::system {
namespace {

std::size_t float_count(const platform::AudioBuffer& buffer) {
    // A trailing 1 to 3 bytes make no whole value and are ignored.
    return buffer.byte_size / sizeof(float);
}

bool is_empty(const platform::AudioBuffer& buffer) {
    return buffer.data == nullptr || buffer.byte_size == 0;
}

}  // namespace

AudioHandler::AudioHandler(SampleProducer producer, HealthCounter last_callback_ms,
                           HealthCounter dropped_samples, WallClock clock,
                           DeliveryClock delivery_clock,
                           std::shared_ptr<std::atomic<bool>> new_stream)
    : producer_(std::move(producer)),
      last_callback_ms_(std::move(last_callback_ms)),
      dropped_samples_(std::move(dropped_samples)),
      clock_(clock),
      delivery_clock_(delivery_clock),
      new_stream_(std::move(new_stream)) {}

void AudioHandler::on_output(const platform::SystemAudioDelivery& delivery,
                             const platform::DeliveryTimeInfo& timing) {
    // Stamped before the buffers are looked at, so a delivery that yields no samples still shows
    // that the stream is alive.
    last_callback_ms_->store(unix_millis(clock_()), std::memory_order_release);
    // Its last frame was at the device when it arrived, less what the server held back.
    const auto arrived = timing.last_frame_at(delivery_clock_);

    const auto buffers = delivery.buffers;
    if (buffers.empty()) return;
    if (delivery.format != platform::kSystemAudioFormat) {
        // The ring is read as 48 kHz pairs: anything else would play at the wrong speed.
        std::size_t offered = 0;
        for (const platform::AudioBuffer& each : buffers) {
            if (!is_empty(each)) offered += float_count(each);
        }
        count_drops(offered, 0);
        return;
    }

    std::lock_guard lock(producer_mutex_);
    // One buffer per channel: the ring is read as (left, right) frames, so the two channels are
    // interleaved on the way in.
    if (delivery.layout == platform::ChannelLayout::Planar && buffers.size() == 2 &&
        !is_empty(buffers[0]) && !is_empty(buffers[1]) &&
        buffers[0].byte_size == buffers[1].byte_size) {
        push_planar_pair(buffers[0], buffers[1]);
    } else {
        for (const platform::AudioBuffer& each : buffers) {
            if (!is_empty(each)) push_buffer(each);
        }
    }
    bool announce = std::exchange(announce_next_, false);
    if (timing.stream != 0) {
        // Counted streams are told apart by their deliveries: the change callback, which comes
        // after the new stream may have delivered, announces nothing more.
        announce = announce || (stream_ != 0 && timing.stream != stream_);
        stream_ = timing.stream;
    } else if (stream_ == 0 && new_stream_) {
        announce = new_stream_->exchange(false, std::memory_order_acq_rel) || announce;
    }
    const bool marked = producer_.mark(dropped_samples_->load(std::memory_order_relaxed), arrived,
                                       timing.on_server_clock,
                                       announce ? platform::kSystemAudioFormat.sample_rate : 0);
    // A full mark ring left the announcement out: the next mark carries it.
    announce_next_ = announce && !marked;
}

void AudioHandler::push_buffer(const platform::AudioBuffer& buffer) noexcept {
    const std::size_t n = float_count(buffer);
    const std::size_t stored =
        producer_.push(std::span<const float>(static_cast<const float*>(buffer.data), n));
    count_drops(n, stored);
}

void AudioHandler::push_planar_pair(const platform::AudioBuffer& left,
                                    const platform::AudioBuffer& right) noexcept {
    const std::size_t frames = float_count(left);
    // Only whole frames go in, straight into the ring's storage.
    const std::size_t room_frames = producer_.free_space() / 2;
    const std::size_t write_frames = frames < room_frames ? frames : room_frames;
    const RingWriteSlots slots = producer_.write_slots(write_frames * 2);
    const auto* l = static_cast<const float*>(left.data);
    const auto* r = static_cast<const float*>(right.data);
    std::size_t k = 0;  // index into the interleaved run
    for (float& slot : slots.first) {
        slot = (k & 1u) ? r[k >> 1] : l[k >> 1];
        ++k;
    }
    for (float& slot : slots.second) {
        slot = (k & 1u) ? r[k >> 1] : l[k >> 1];
        ++k;
    }
    producer_.commit(k);
    count_drops(frames * 2, k);
}

void AudioHandler::count_drops(std::size_t offered, std::size_t stored) noexcept {
    if (stored < offered) dropped_samples_->fetch_add(offered - stored, std::memory_order_relaxed);
}

}  // namespace capture::system
