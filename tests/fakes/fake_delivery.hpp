#pragma once

#include <cstdint>
#include <vector>

#include "platform/system_audio.hpp"

namespace capture::fakes {

// One scripted system-audio delivery. Owns its sample storage unless built with raw().
class FakeDelivery {
  public:
    // One buffer of interleaved frames.
    static FakeDelivery interleaved(std::vector<float> values, std::uint32_t channels = 2);
    // One buffer per channel, flagged non-interleaved.
    static FakeDelivery planar(std::vector<std::vector<float>> channels);
    // Several buffers, each written as it stands, not flagged non-interleaved.
    static FakeDelivery buffers(std::vector<std::vector<float>> buffers);
    // Buffers exactly as given (null data, odd byte sizes); the caller keeps the data alive.
    static FakeDelivery raw(std::vector<platform::AudioBuffer> buffers,
                            bool non_interleaved = false);
    // A delivery whose samples could not be read: no buffers.
    static FakeDelivery unavailable();

    // What a backend hands the sink; valid while this object lives.
    platform::SystemAudioDelivery view(
        platform::SystemAudioFormat format = platform::kSystemAudioFormat) const;
    operator platform::SystemAudioDelivery() const { return view(); }

  private:
    FakeDelivery() = default;
    static FakeDelivery owning(std::vector<std::vector<float>> storage, std::uint32_t channels,
                               bool non_interleaved);

    std::vector<std::vector<float>> storage_;
    std::vector<platform::AudioBuffer> buffers_;
    bool non_interleaved_ = false;
};

}  // namespace capture::fakes
