/*
 * Builds scripted audio deliveries from float vectors and presents them as platform buffer
 * descriptions. The factories that own samples go through owning(), which keeps the vectors and
 * records a pointer and a byte size for each. view() then hands out those descriptions, so the
 * object must outlive the view.
 */
#include "fakes/fake_delivery.hpp"

#include <utility>

namespace capture::fakes {

FakeDelivery FakeDelivery::owning(std::vector<std::vector<float>> storage, std::uint32_t channels,
                                  bool non_interleaved) {
    FakeDelivery buffer;
    buffer.storage_ = std::move(storage);
    // Moving the outer vector keeps each inner vector's heap block, so these pointers stay valid.
    for (const auto& values : buffer.storage_) {
        // Sizes are in bytes: four floats with two channels give one 16-byte buffer holding two
        // stereo frames. An empty vector gives size 0 and a null pointer.
        buffer.buffers_.push_back({channels,
                                   static_cast<std::uint32_t>(values.size() * sizeof(float)),
                                   values.empty() ? nullptr : values.data()});
    }
    buffer.non_interleaved_ = non_interleaved;
    return buffer;
}

FakeDelivery FakeDelivery::interleaved(std::vector<float> values, std::uint32_t channels) {
    std::vector<std::vector<float>> storage;
    storage.push_back(std::move(values));
    return owning(std::move(storage), channels, false);
}

FakeDelivery FakeDelivery::planar(std::vector<std::vector<float>> channels) {
    return owning(std::move(channels), 1, true);
}

FakeDelivery FakeDelivery::buffers(std::vector<std::vector<float>> buffers) {
    return owning(std::move(buffers), 1, false);
}

FakeDelivery FakeDelivery::raw(std::vector<platform::AudioBuffer> buffers, bool non_interleaved) {
    FakeDelivery buffer;
    buffer.buffers_ = std::move(buffers);
    buffer.non_interleaved_ = non_interleaved;
    return buffer;
}

// A default object is enough here: it has no buffers and reports itself as interleaved.
FakeDelivery FakeDelivery::unavailable() {
    return FakeDelivery();
}

platform::SystemAudioDelivery FakeDelivery::view(platform::SystemAudioFormat format) const {
    return {
        buffers_,
        non_interleaved_ ? platform::ChannelLayout::Planar : platform::ChannelLayout::Interleaved,
        format};
}

}  // namespace capture::fakes
