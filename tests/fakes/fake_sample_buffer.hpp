#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/system_audio.hpp"

namespace capture::fakes {

// One scripted system-audio delivery. Owns its sample storage unless built with raw().
class FakeSampleBuffer final : public platform::SampleBuffer {
  public:
    // One buffer of interleaved frames.
    static FakeSampleBuffer interleaved(std::vector<float> values, std::uint32_t channels = 2);
    // One buffer per channel, flagged non-interleaved.
    static FakeSampleBuffer planar(std::vector<std::vector<float>> channels);
    // Several buffers, each written as it stands, not flagged non-interleaved.
    static FakeSampleBuffer buffers(std::vector<std::vector<float>> buffers);
    // Buffers exactly as given (null data, odd byte sizes); the caller keeps the data alive.
    static FakeSampleBuffer raw(std::vector<platform::AudioBuffer> buffers,
                                bool non_interleaved = false);
    // A delivery whose buffer list cannot be obtained.
    static FakeSampleBuffer unavailable();

    std::optional<platform::AudioBufferList> audio_buffer_list() override;

    // How often the handler asked for the buffer list.
    int list_requests() const { return list_requests_; }

  private:
    FakeSampleBuffer() = default;
    static FakeSampleBuffer owning(std::vector<std::vector<float>> storage, std::uint32_t channels,
                                   bool non_interleaved);

    std::vector<std::vector<float>> storage_;
    std::vector<platform::AudioBuffer> buffers_;
    bool available_ = true;
    bool non_interleaved_ = false;
    int list_requests_ = 0;
};

}  // namespace capture::fakes
