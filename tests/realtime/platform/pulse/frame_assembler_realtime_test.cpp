#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pulse/portable/frame_assembler.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture::platform {
namespace {

TEST(FrameAssemblerRealtime, FeedingAllocatesNothing) {
    std::vector<std::uint64_t> storage(1024);
    auto* bytes = reinterpret_cast<const std::byte*>(storage.data());
    FrameAssembler assembler({8, 4, false}, 64);
    FrameAssembler swapping({4, 2, true}, 64);
    std::size_t delivered = 0;
    auto count = [&](std::span<const std::byte> frames) { delivered += frames.size(); };
    test::AllocationScope scope;
    for (int i = 0; i < 50; ++i) {
        assembler.feed({bytes, 800}, count);       // straight through
        assembler.feed({bytes + 1, 1000}, count);  // unaligned, larger than the staging buffer
        assembler.feed({bytes, 13}, count);        // leaves a partial frame
        swapping.feed({bytes, 402}, count);
        assembler.discard_partial();
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(delivered, 0u);
}

TEST(FrameAssemblerRealtime, GatheringAllocatesNothing) {
    std::vector<std::uint64_t> storage(1024);
    auto* bytes = reinterpret_cast<const std::byte*>(storage.data());
    FrameAssembler assembler({8, 4, false}, 64);
    FrameAssembler swapping({4, 2, true}, 64);
    std::size_t delivered = 0;
    auto count = [&](std::span<const std::byte> frames) { delivered += frames.size(); };
    const auto gather_all = [&](FrameAssembler& into, std::span<const std::byte> chunk) {
        while (!chunk.empty()) {
            chunk = chunk.subspan(into.gather(chunk));
            if (!chunk.empty()) into.flush(count);
        }
    };
    test::AllocationScope scope;
    for (int i = 0; i < 50; ++i) {
        gather_all(assembler, {bytes + 1, 13});  // unaligned, a partial frame
        gather_all(assembler, {bytes, 1000});    // larger than the staging buffer
        assembler.flush(count);
        gather_all(swapping, {bytes, 402});
        swapping.flush(count);
        assembler.discard_partial();
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(delivered, 0u);
}

}  // namespace
}  // namespace capture::platform
