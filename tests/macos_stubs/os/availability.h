#pragma once
// Availability annotations in the form the SDK spells them, API_AVAILABLE(macos(13.0)), for macOS
// only: the check compiles for a macOS target, where clang enforces them.
#define CAPTURE_STUB_AVAILABILITY_macos(version) availability(macos, introduced = version)
#define API_AVAILABLE(platform) __attribute__((CAPTURE_STUB_AVAILABILITY_##platform))
