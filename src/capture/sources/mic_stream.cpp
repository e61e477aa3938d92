#include "capture/sources/mic_stream.hpp"

#include <chrono>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "capture/dsp/downmix.hpp"
#include "capture/sources/mic_sample.hpp"
#include "util/console.hpp"

namespace capture::mic {
namespace {

template <class Sample>
constexpr std::string_view format_word() {
    if constexpr (std::is_same_v<Sample, float>) return "f32";
    if constexpr (std::is_same_v<Sample, std::int16_t>) return "i16";
    if constexpr (std::is_same_v<Sample, std::uint16_t>) return "u16";
}

// State of the data callback: the ring's producer end, the scratch buffer and the drop counter.
// Audio thread only; real-time safe except when a block larger than any before grows the scratch.
template <class Sample>
class MicDataCallback {
  public:
    MicDataCallback(std::shared_ptr<SampleProducer> producer, HealthCounter dropped_samples,
                    std::size_t channels, DeliveryClock clock, std::uint32_t announce_rate,
                    std::shared_ptr<const std::atomic<bool>> live,
                    std::shared_ptr<std::atomic<bool>> delivered)
        : producer_(std::move(producer)),
          dropped_samples_(std::move(dropped_samples)),
          channels_(channels),
          clock_(clock),
          announce_rate_(announce_rate),
          live_(std::move(live)),
          delivered_(std::move(delivered)),
          scratch_(kInitialScratchFrames, 0.0f),
          held_(live_ ? kInitialScratchFrames : 0, 0.0f) {}

    // The delivery's arrival is taken first (unless the backend gave it): its last frame was
    // captured about then, less the latency the backend reports (its server's buffer, and the
    // device's own where the backend knows it; what it leaves out is the same for every delivery).
    void on_block(std::span<const Sample> block,
                  const platform::DeliveryTimeInfo& timing) noexcept {
        const auto arrived = timing.last_frame_at(clock_);
        if (delivered_ && !told_delivered_) {
            told_delivered_ = true;
            delivered_->store(true, std::memory_order_release);
        }
        if (live_ && !live_->load(std::memory_order_acquire)) {
            hold(block, arrived, timing.on_server_clock);
            return;
        }
        if (held_frames_ > 0) {
            // The last block before the stream went live reaches back to before the old stream
            // was released (a server's fragment can be 40 ms): what overlaps is left out where
            // the streams meet, rather than a fragment of gap left there.
            const std::span<const float> held(held_.data(), held_frames_);
            count_drops(held.size(), producer_->push(held));
            held_frames_ = 0;
            mark(held_at_, held_on_server_clock_);
        }
        push(block);
        mark(arrived, timing.on_server_clock);
    }

  private:
    void mark(std::chrono::steady_clock::time_point at, bool on_server_clock) noexcept {
        // Announced until a mark carries it: a full mark ring leaves a mark out.
        if (producer_->mark(dropped_samples_->load(std::memory_order_relaxed), at, on_server_clock,
                            announce_rate_)) {
            announce_rate_ = 0;
        }
    }

    // Keeps the newest block mixed down, in room made when the stream was built; a larger one
    // is not kept.
    void hold(std::span<const Sample> block, std::chrono::steady_clock::time_point at,
              bool on_server_clock) noexcept {
        const std::size_t frames = block.size() / channels_;
        held_frames_ = 0;
        if (frames > held_.size()) return;
        mix_down(block, channels_, std::span<float>(held_),
                 [](Sample sample) noexcept { return to_f32(sample); });
        held_frames_ = frames;
        held_at_ = at;
        held_on_server_clock_ = on_server_clock;
    }

    void push(std::span<const Sample> block) noexcept {
        if constexpr (std::is_same_v<Sample, float>) {
            // Mono float needs no conversion: straight from the device's buffer into the ring.
            if (channels_ == 1) {
                count_drops(block.size(), producer_->push(block));
                return;
            }
        }
        // A trailing partial frame is ignored: it is neither converted, pushed nor counted.
        const std::size_t frames = block.size() / channels_;
        if (scratch_.size() < frames) scratch_.resize(frames, 0.0f);
        mix_down(block, channels_, std::span<float>(scratch_),
                 [](Sample sample) noexcept { return to_f32(sample); });
        count_drops(frames, producer_->push(std::span<const float>(scratch_.data(), frames)));
    }

    void count_drops(std::size_t offered, std::size_t stored) noexcept {
        if (stored < offered) {
            dropped_samples_->fetch_add(offered - stored, std::memory_order_relaxed);
        }
    }

    const std::shared_ptr<SampleProducer> producer_;
    HealthCounter dropped_samples_;
    const std::size_t channels_;
    DeliveryClock clock_;
    std::uint32_t announce_rate_;
    const std::shared_ptr<const std::atomic<bool>> live_;
    const std::shared_ptr<std::atomic<bool>> delivered_;
    bool told_delivered_ = false;
    std::vector<float> scratch_;
    // Of a stream that replaces another: its newest block from before it went live.
    std::vector<float> held_;
    std::size_t held_frames_ = 0;
    std::chrono::steady_clock::time_point held_at_{};
    bool held_on_server_clock_ = false;
};

// State of the error callback. Runs on whichever thread the device layer reports from, never two
// at once; allocates (error path only).
class MicErrorCallback {
  public:
    MicErrorCallback(watchdog::WatchdogSender watchdog_tx, std::string line_prefix,
                     std::function<void()> notify)
        : watchdog_tx_(std::move(watchdog_tx)),
          line_prefix_(std::move(line_prefix)),
          notify_(std::move(notify)) {}

    void on_error(const std::string& text) {
        print_line(line_prefix_ + text);
        // A full or closed channel discards the event: nobody may be reading, and the audio
        // thread must not wait.
        (void)watchdog_tx_.try_send(watchdog::MicStreamError{text});
        if (notify_) notify_();
    }

  private:
    watchdog::WatchdogSender watchdog_tx_;
    const std::string line_prefix_;
    const std::function<void()> notify_;
};

template <class Sample>
BuildResult build_stream(platform::InputDevice& device, const platform::StreamConfig& config,
                         StreamParts parts) {
    // std::function needs a copyable target, so each callback holds its state through a
    // shared_ptr; the callback is still its only owner, and the state goes with it.
    auto data_state = std::make_shared<MicDataCallback<Sample>>(
        std::move(parts.producer), std::move(parts.dropped_samples), config.channels, parts.clock,
        parts.announce_rate, std::move(parts.live), std::move(parts.delivered));
    auto error_state = std::make_shared<MicErrorCallback>(
        std::move(parts.watchdog_tx),
        "[" + parts.host_name + " mic " + std::string(format_word<Sample>()) + " error] ",
        std::move(parts.on_error));
    platform::DataCallback<Sample> on_data = [state = std::move(data_state)](
                                                 std::span<const Sample> block,
                                                 const platform::DeliveryTimeInfo& timing) {
        state->on_block(block, timing);
    };
    platform::ErrorCallback on_error = [state = std::move(error_state)](const std::string& text) {
        state->on_error(text);
    };
    if constexpr (std::is_same_v<Sample, float>) {
        return device.build_input_stream_f32(config, std::move(on_data), std::move(on_error));
    } else if constexpr (std::is_same_v<Sample, std::int16_t>) {
        return device.build_input_stream_i16(config, std::move(on_data), std::move(on_error));
    } else {
        return device.build_input_stream_u16(config, std::move(on_data), std::move(on_error));
    }
}

}  // namespace

BuildResult build_f32_stream(platform::InputDevice& device, const platform::StreamConfig& config,
                             StreamParts parts) {
    return build_stream<float>(device, config, std::move(parts));
}

BuildResult build_i16_stream(platform::InputDevice& device, const platform::StreamConfig& config,
                             StreamParts parts) {
    return build_stream<std::int16_t>(device, config, std::move(parts));
}

BuildResult build_u16_stream(platform::InputDevice& device, const platform::StreamConfig& config,
                             StreamParts parts) {
    return build_stream<std::uint16_t>(device, config, std::move(parts));
}

}  // namespace capture::mic
