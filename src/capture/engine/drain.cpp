#include "capture/engine/drain.hpp"

#include <span>

#include "capture/engine/block_conversion.hpp"

namespace capture::mixer {
namespace {

// Pops and converts blocks of `values` values, frames of `channels` values each.
void drain_blocks(Track& track, std::size_t values, std::size_t channels) {
    const std::size_t frames = values / channels;
    if (frames == 0 || track.block.size() < values || (channels > 1 && track.mono.size() < frames))
        return;  // nothing could ever be converted
    const auto block = std::span<float>(track.block).first(values);
    while (track.consumer.available() >= values) {
        if (!track.consumer.pop_block(block)) return;
        convert_block(track, block, channels);
    }
}

}  // namespace

void drain_sck(Track& track) {
    drain_blocks(track, track.block.size(), 2);
}

void drain_mic(Track& track) {
    drain_blocks(track, track.chunk, 1);
}

}  // namespace capture::mixer
