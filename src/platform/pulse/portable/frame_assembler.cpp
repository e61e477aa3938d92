#include "platform/pulse/portable/frame_assembler.hpp"

#include <algorithm>
#include <bit>

namespace capture::platform {

// The staging size is rounded up to whole 8-byte elements: 5 frames of 6 bytes are 30 bytes and
// take 4 elements. One frame is enough for partial_, since a remainder is always shorter.
FrameAssembler::FrameAssembler(Layout layout, std::size_t staging_frames)
    : layout_(layout),
      staging_bytes_(std::max<std::size_t>(staging_frames, 1) * layout.frame_bytes),
      staging_((staging_bytes_ + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t)),
      partial_(layout.frame_bytes) {}

bool FrameAssembler::passes_through(const std::byte* data) const noexcept {
    if (layout_.swap_bytes) return false;
    // Samples of 1, 2, 4 or 8 bytes need their own alignment; odd sizes (24-bit) need none.
    const std::size_t align = std::has_single_bit(layout_.sample_bytes) ? layout_.sample_bytes : 1;
    return reinterpret_cast<std::uintptr_t>(data) % align == 0;
}

void FrameAssembler::swap_samples(std::byte* data, std::size_t bytes) const noexcept {
    const std::size_t n = layout_.sample_bytes;
    for (std::size_t offset = 0; offset + n <= bytes; offset += n) {
        std::reverse(data + offset, data + offset + n);
    }
}

std::size_t FrameAssembler::gather(std::span<const std::byte> chunk) noexcept {
    const std::size_t take = std::min(chunk.size(), staging_bytes_ - gathered_bytes_);
    std::memcpy(reinterpret_cast<std::byte*>(staging_.data()) + gathered_bytes_, chunk.data(),
                take);
    gathered_bytes_ += take;
    return take;
}

}  // namespace capture::platform
