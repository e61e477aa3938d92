#pragma once

// Turns the byte chunks a sound server hands out into runs of whole, aligned, native-endian
// frames. A chunk that already is all of that passes through without a copy; anything else
// (a frame split across chunks, data not aligned for its sample type, foreign byte order) is
// copied into a staging buffer sized once at construction, so feeding never allocates.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace capture::platform {

class FrameAssembler {
  public:
    struct Layout {
        std::size_t frame_bytes = 0;   // bytes of one frame (all channels)
        std::size_t sample_bytes = 0;  // bytes of one sample; frame_bytes is a multiple of it
        bool swap_bytes = false;       // samples arrive in the other byte order
    };

    // Allocates the staging buffer for `staging_frames` frames (at least one). Not real-time.
    FrameAssembler(Layout layout, std::size_t staging_frames);

    // Audio thread; real-time safe. Calls emit(std::span<const std::byte>) zero or more times
    // with whole frames, in order, aligned for the sample type. Bytes of a trailing partial frame
    // are kept and completed by the next chunk.
    template <class Emit>
    void feed(std::span<const std::byte> chunk, Emit&& emit);

    // Audio thread; real-time safe. Copies as much of the chunk as there is room for into the
    // staging buffer, behind what is already there, to be handed out by flush() as one run with
    // the chunks after it; returns how many bytes it took (all, unless the buffer filled: then
    // flush and gather the rest). One assembler either feeds or gathers, never both.
    std::size_t gather(std::span<const std::byte> chunk) noexcept;

    // Audio thread; real-time safe. Emits every whole frame gathered so far, once; the bytes of a
    // trailing partial frame stay for the next chunk.
    template <class Emit>
    void flush(Emit&& emit);

    // Audio thread; real-time safe. Forgets a kept partial frame: the stream has a hole, so its
    // remaining bytes will never come. Whole frames gathered and not yet flushed stay.
    void discard_partial() noexcept {
        partial_bytes_ = 0;
        gathered_bytes_ -= gathered_bytes_ % layout_.frame_bytes;
    }

    std::size_t staging_bytes() const noexcept { return staging_bytes_; }

  private:
    bool passes_through(const std::byte* data) const noexcept;
    void swap_samples(std::byte* data, std::size_t bytes) const noexcept;

    Layout layout_;
    std::size_t staging_bytes_;
    // 8-byte elements keep the staging area aligned for every sample type.
    std::vector<std::uint64_t> staging_;
    std::vector<std::byte> partial_;
    std::size_t partial_bytes_ = 0;
    std::size_t gathered_bytes_ = 0;  // staged by gather(), a partial frame included
};

template <class Emit>
void FrameAssembler::feed(std::span<const std::byte> chunk, Emit&& emit) {
    const std::size_t frame = layout_.frame_bytes;
    while (!chunk.empty()) {
        if (partial_bytes_ == 0 && passes_through(chunk.data())) {
            const std::size_t whole = chunk.size() / frame * frame;
            if (whole > 0) emit(chunk.first(whole));
            const std::size_t rest = chunk.size() - whole;
            std::memcpy(partial_.data(), chunk.data() + whole, rest);
            partial_bytes_ = rest;
            return;
        }
        auto* staging = reinterpret_cast<std::byte*>(staging_.data());
        std::size_t staged = partial_bytes_;
        std::memcpy(staging, partial_.data(), partial_bytes_);
        const std::size_t take = std::min(chunk.size(), staging_bytes_ - staged);
        std::memcpy(staging + staged, chunk.data(), take);
        staged += take;
        chunk = chunk.subspan(take);
        const std::size_t whole = staged / frame * frame;
        partial_bytes_ = staged - whole;
        std::memcpy(partial_.data(), staging + whole, partial_bytes_);
        if (whole > 0) {
            if (layout_.swap_bytes) swap_samples(staging, whole);
            emit(std::span<const std::byte>(staging, whole));
        }
    }
}

template <class Emit>
void FrameAssembler::flush(Emit&& emit) {
    auto* staging = reinterpret_cast<std::byte*>(staging_.data());
    const std::size_t whole = gathered_bytes_ / layout_.frame_bytes * layout_.frame_bytes;
    if (whole == 0) return;
    if (layout_.swap_bytes) swap_samples(staging, whole);
    emit(std::span<const std::byte>(staging, whole));
    gathered_bytes_ -= whole;
    std::memmove(staging, staging + whole, gathered_bytes_);
}

}  // namespace capture::platform
