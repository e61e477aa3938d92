#include "platform/pulse/portable/frame_assembler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace capture::platform {
namespace {

// A byte stream of distinct values, placed `misalign` bytes past an 8-byte boundary.
struct Source {
    Source(std::size_t bytes, std::size_t misalign) : storage(bytes / 8 + 2), offset(misalign) {
        auto all = this->bytes(bytes);
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::byte>(i * 7 + 1);
    }
    std::span<std::byte> bytes(std::size_t n) {
        return {reinterpret_cast<std::byte*>(storage.data()) + offset, n};
    }
    bool contains(const std::byte* p) const {
        const auto* begin = reinterpret_cast<const std::byte*>(storage.data());
        return p >= begin && p < begin + storage.size() * 8;
    }
    std::vector<std::uint64_t> storage;
    std::size_t offset;
};

struct Emitted {
    std::vector<std::byte> bytes;
    std::size_t emissions = 0;
    std::size_t copied = 0;  // emissions that came from the staging buffer
};

struct Case {
    const char* name;
    FrameAssembler::Layout layout;
    std::size_t staging_frames;
    std::size_t misalign;
    std::vector<std::size_t> chunks;
    bool expect_copies;
};

TEST(FrameAssembler, DeliversTheStreamAsWholeAlignedFrames) {
    const Case cases[] = {
        {"aligned whole frames pass through", {8, 4, false}, 16, 0, {80, 160, 8}, false},
        {"24-bit samples need no alignment", {6, 3, false}, 16, 1, {6, 12, 60}, false},
        {"frame split across chunks", {8, 4, false}, 16, 0, {13, 7, 20, 3, 5, 8}, true},
        {"unaligned data is copied", {4, 2, false}, 16, 1, {40, 24}, true},
        {"chunk larger than the staging buffer", {8, 4, false}, 4, 2, {200, 16}, true},
        {"foreign byte order is swapped", {4, 2, true}, 16, 0, {6, 10, 16}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t total = std::accumulate(c.chunks.begin(), c.chunks.end(), std::size_t{0});
        Source source(total, c.misalign);
        auto stream = source.bytes(total);
        FrameAssembler assembler(c.layout, c.staging_frames);
        Emitted out;
        std::size_t at = 0;
        for (std::size_t size : c.chunks) {
            assembler.feed(stream.subspan(at, size), [&](std::span<const std::byte> frames) {
                EXPECT_EQ(frames.size() % c.layout.frame_bytes, 0u);
                const std::size_t align = c.layout.sample_bytes == 3 ? 1 : c.layout.sample_bytes;
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frames.data()) % align, 0u);
                ++out.emissions;
                if (!source.contains(frames.data())) ++out.copied;
                out.bytes.insert(out.bytes.end(), frames.begin(), frames.end());
            });
            at += size;
        }
        std::vector<std::byte> expected(
            stream.begin(),
            stream.begin() +
                static_cast<std::ptrdiff_t>(total / c.layout.frame_bytes * c.layout.frame_bytes));
        if (c.layout.swap_bytes) {
            for (std::size_t i = 0; i < expected.size(); i += c.layout.sample_bytes) {
                std::reverse(
                    expected.begin() + static_cast<std::ptrdiff_t>(i),
                    expected.begin() + static_cast<std::ptrdiff_t>(i + c.layout.sample_bytes));
            }
        }
        EXPECT_EQ(out.bytes, expected);
        EXPECT_EQ(out.copied > 0, c.expect_copies);
    }
}

TEST(FrameAssembler, HoleDropsTheKeptPartialFrame) {
    Source source(24, 0);
    auto stream = source.bytes(24);
    FrameAssembler assembler({8, 4, false}, 16);
    std::vector<std::byte> out;
    auto collect = [&](std::span<const std::byte> f) { out.insert(out.end(), f.begin(), f.end()); };
    assembler.feed(stream.first(5), collect);
    assembler.discard_partial();
    assembler.feed(stream.subspan(8, 16), collect);
    EXPECT_EQ(out, std::vector<std::byte>(stream.begin() + 8, stream.end()));
}

// Gathered chunks, whatever their sizes and alignment, come out in order as one run per flush,
// aligned; a staging buffer that fills takes what it has room for, and is flushed before the rest.
TEST(FrameAssembler, GathersChunksIntoOneRunPerFlush) {
    struct GatherCase {
        const char* name;
        FrameAssembler::Layout layout;
        std::size_t staging_frames;
        std::size_t misalign;
        std::vector<std::size_t> chunks;
        std::size_t runs;
    };
    const GatherCase cases[] = {
        {"whole frames", {8, 4, false}, 64, 0, {80, 160, 8}, 1},
        {"split frames, a partial one kept", {8, 4, false}, 64, 1, {13, 7, 20, 3, 5, 9}, 1},
        {"foreign byte order is swapped", {4, 2, true}, 64, 0, {6, 10, 16}, 1},
        {"more than the staging buffer holds", {8, 4, false}, 4, 2, {200, 16}, 7},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t total = std::accumulate(c.chunks.begin(), c.chunks.end(), std::size_t{0});
        Source source(total, c.misalign);
        auto stream = source.bytes(total);
        FrameAssembler assembler(c.layout, c.staging_frames);
        std::vector<std::byte> out;
        std::size_t runs = 0;
        auto collect = [&](std::span<const std::byte> frames) {
            EXPECT_EQ(frames.size() % c.layout.frame_bytes, 0u);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frames.data()) % c.layout.sample_bytes, 0u);
            ++runs;
            out.insert(out.end(), frames.begin(), frames.end());
        };
        std::size_t at = 0;
        for (std::size_t size : c.chunks) {
            auto chunk = stream.subspan(at, size);
            while (!chunk.empty()) {
                chunk = chunk.subspan(assembler.gather(chunk));
                if (!chunk.empty()) assembler.flush(collect);
            }
            at += size;
        }
        assembler.flush(collect);
        assembler.flush(collect);  // nothing new: nothing handed out
        std::vector<std::byte> expected(
            stream.begin(),
            stream.begin() +
                static_cast<std::ptrdiff_t>(total / c.layout.frame_bytes * c.layout.frame_bytes));
        if (c.layout.swap_bytes) {
            for (std::size_t i = 0; i < expected.size(); i += c.layout.sample_bytes) {
                std::reverse(
                    expected.begin() + static_cast<std::ptrdiff_t>(i),
                    expected.begin() + static_cast<std::ptrdiff_t>(i + c.layout.sample_bytes));
            }
        }
        EXPECT_EQ(out, expected);
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(FrameAssembler, HoleWhileGatheringKeepsTheWholeFramesBeforeIt) {
    Source source(24, 0);
    auto stream = source.bytes(24);
    FrameAssembler assembler({8, 4, false}, 16);
    std::vector<std::byte> out;
    auto collect = [&](std::span<const std::byte> f) { out.insert(out.end(), f.begin(), f.end()); };
    EXPECT_EQ(assembler.gather(stream.first(13)), 13u);
    assembler.discard_partial();
    EXPECT_EQ(assembler.gather(stream.subspan(16, 8)), 8u);
    assembler.flush(collect);
    std::vector<std::byte> expected(stream.begin(), stream.begin() + 8);
    expected.insert(expected.end(), stream.begin() + 16, stream.end());
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace capture::platform
