#include "platform/macos/power_assertion.hpp"

#include <IOKit/pwr_mgt/IOPMLib.h>

namespace capture::platform::macos {

static_assert(sizeof(IOPMAssertionID) == sizeof(std::uint32_t));

PowerAssertion::PowerAssertion() {
    IOPMAssertionID id = 0;
    held_ = IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep,
                                        kIOPMAssertionLevelOn, CFSTR("capture is recording"),
                                        &id) == kIOReturnSuccess;
    id_ = id;
}

PowerAssertion::~PowerAssertion() {
    if (held_) IOPMAssertionRelease(id_);
}

}  // namespace capture::platform::macos
