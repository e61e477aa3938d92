/*
 * Builds scripted sample buffers whose buffer list is fetched on request, and counts those
 * requests. A factory stores either owned samples with pointers into them or the caller's
 * descriptions alone. audio_buffer_list() then reports the descriptions unchanged, or nothing when
 * the object was made unavailable. Owned samples live in this object, so it must stay alive while
 * a list is in use.
 */
#include "fakes/fake_sample_buffer.hpp"

#include <utility>

namespace capture::fakes {

FakeSampleBuffer FakeSampleBuffer::owning(std::vector<std::vector<float>> storage,
                                          std::uint32_t channels, bool non_interleaved) {
    FakeSampleBuffer buffer;
    buffer.storage_ = std::move(storage);
    // Moving the outer vector keeps each inner vector's heap block, so these pointers stay valid.
    for (const auto& values : buffer.storage_) {
        // Each vector becomes one buffer: planar input of two channels with 480 samples each gives
        // two one-channel buffers of 1920 bytes.
        buffer.buffers_.push_back({channels,
                                   static_cast<std::uint32_t>(values.size() * sizeof(float)),
                                   values.empty() ? nullptr : values.data()});
    }
    buffer.non_interleaved_ = non_interleaved;
    return buffer;
}

FakeSampleBuffer FakeSampleBuffer::interleaved(std::vector<float> values, std::uint32_t channels) {
    std::vector<std::vector<float>> storage;
    storage.push_back(std::move(values));
    return owning(std::move(storage), channels, false);
}

FakeSampleBuffer FakeSampleBuffer::planar(std::vector<std::vector<float>> channels) {
    return owning(std::move(channels), 1, true);
}

FakeSampleBuffer FakeSampleBuffer::buffers(std::vector<std::vector<float>> buffers) {
    return owning(std::move(buffers), 1, false);
}

FakeSampleBuffer FakeSampleBuffer::raw(std::vector<platform::AudioBuffer> buffers,
                                       bool non_interleaved) {
    FakeSampleBuffer buffer;
    buffer.buffers_ = std::move(buffers);
    buffer.non_interleaved_ = non_interleaved;
    return buffer;
}

FakeSampleBuffer FakeSampleBuffer::unavailable() {
    FakeSampleBuffer buffer;
    buffer.available_ = false;
    return buffer;
}

std::optional<platform::AudioBufferList> FakeSampleBuffer::audio_buffer_list() {
    // Counted before the availability check, so failed requests are included.
    ++list_requests_;
    if (!available_) return std::nullopt;
    return platform::AudioBufferList{buffers_, non_interleaved_};
}

}  // namespace capture::fakes
