/*
 * Lets a process hold off idle system sleep: creating an assertion yields an ID, and releasing
 * that ID ends it.
 */
#pragma once
// The power-management assertion calls of IOKit the backends use (IOKit/pwr_mgt/IOPMLib.h,
// IOKit/IOReturn.h), with CoreFoundation's string type.
#include <CoreFoundation/CoreFoundation.h>

typedef int kern_return_t;
typedef kern_return_t IOReturn;
enum { kIOReturnSuccess = 0 };

typedef uint32_t IOPMAssertionID;
typedef uint32_t IOPMAssertionLevel;
enum { kIOPMAssertionLevelOff = 0, kIOPMAssertionLevelOn = 255 };

// CFSTR makes a constant string, so the caller has nothing to release.
#define kIOPMAssertionTypePreventUserIdleSystemSleep CFSTR("PreventUserIdleSystemSleep")

#ifdef __cplusplus
extern "C" {
#endif
// The ID is written through the last parameter and is meaningful only when the call returns
// kIOReturnSuccess.
IOReturn IOPMAssertionCreateWithName(CFStringRef AssertionType, IOPMAssertionLevel AssertionLevel,
                                     CFStringRef AssertionName, IOPMAssertionID* AssertionID)
    __attribute__((availability(macos, introduced = 10.6)));
IOReturn IOPMAssertionRelease(IOPMAssertionID AssertionID)
    __attribute__((availability(macos, introduced = 10.5)));
#ifdef __cplusplus
}
#endif
