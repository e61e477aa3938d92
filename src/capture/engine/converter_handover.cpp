#include "capture/engine/converter_handover.hpp"

#include <utility>

#include "capture/engine/track.hpp"

namespace capture::mixer {

std::expected<TrackConverter, std::string> make_track_converter(std::uint32_t input_rate,
                                                                std::uint32_t output_rate,
                                                                std::uint32_t channels) {
    const std::size_t chunk = input_rate / 50;  // 20 ms
    auto converter = FftResampler::create(input_rate, output_rate, chunk, 1, 1, FixedSide::Input);
    if (!converter) return std::unexpected(std::move(converter.error()));
    TrackConverter made{input_rate, std::move(*converter), chunk, 0, {}, {}, {}};
    made.max_output = made.converter.max_output_frames();
    made.block.assign(std::size_t{channels} * chunk, 0.0f);
    made.mono.assign(channels > 1 ? chunk : 0, 0.0f);
    made.output.assign(1, std::vector<float>(made.max_output, 0.0f));
    return made;
}

std::expected<void, std::string> ConverterHandover::prepare(std::uint32_t rate) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& slot : slots_) {
            if (slot && slot->input_rate == rate) return {};
        }
    }
    auto made = make_track_converter(rate, output_rate_, channels_);
    if (!made) return std::unexpected(std::move(made.error()));
    auto held = std::make_unique<TrackConverter>(std::move(*made));
    std::unique_ptr<TrackConverter> dropped;  // freed after the lock is let go
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_) {
        if (slot && slot->input_rate == rate) return {};
    }
    for (auto& slot : slots_) {
        if (!slot) {
            slot = std::move(held);
            return {};
        }
    }
    dropped = std::move(slots_[next_replaced_]);
    slots_[next_replaced_] = std::move(held);
    next_replaced_ = (next_replaced_ + 1) % kSlots;
    return {};
}

ConverterHandover::Swap ConverterHandover::swap_into(Track& track, std::uint32_t from,
                                                     std::uint32_t rate) noexcept {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return Swap::busy;
    for (auto& slot : slots_) {
        if (!slot || slot->input_rate != rate) continue;
        TrackConverter& held = *slot;
        held.input_rate = from;
        track.source.input_rate = rate;
        std::swap(held.converter, track.converter);
        std::swap(held.chunk, track.chunk);
        std::swap(held.max_output, track.max_output);
        std::swap(held.block, track.block);
        std::swap(held.mono, track.mono);
        std::swap(held.output, track.output);
        return Swap::done;
    }
    return Swap::missing;
}

}  // namespace capture::mixer
