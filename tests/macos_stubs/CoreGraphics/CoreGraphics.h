#pragma once
// Display ids and the screen capture access calls of CoreGraphics the backends use.
#include <os/availability.h>
#include <stdint.h>

typedef uint32_t CGDirectDisplayID;

#ifdef __cplusplus
extern "C" {
#endif
// Whether the process may capture the screen (and, through ScreenCaptureKit, the system audio);
// asks nobody.
bool CGPreflightScreenCaptureAccess(void) API_AVAILABLE(macos(10.15));
// Asks the person for that access the first time; returns whether it is granted now.
bool CGRequestScreenCaptureAccess(void) API_AVAILABLE(macos(10.15));
#ifdef __cplusplus
}
#endif
