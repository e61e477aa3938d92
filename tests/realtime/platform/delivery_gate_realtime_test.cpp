#include <gtest/gtest.h>

#include <cstdint>

#include "platform/delivery_gate.hpp"
#include "realtime/alloc_counter.hpp"

namespace capture::platform {
namespace {

TEST(DeliveryGateRealtime, PassingAllocatesNothing) {
    DeliveryGate gate;
    int passed = 0;
    test::AllocationScope scope;
    for (std::uint64_t stream = 1; stream <= 50; ++stream) {
        passed += gate.pass(stream) ? 1 : 0;      // the new stream's first delivery
        passed += gate.pass(stream - 1) ? 1 : 0;  // the old one's, left out
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(passed, 50);
    EXPECT_TRUE(gate.heard(50));
}

}  // namespace
}  // namespace capture::platform
