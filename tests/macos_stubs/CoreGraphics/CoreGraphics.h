#pragma once
// The display ids of CoreGraphics the backends use.
#include <stdint.h>

typedef uint32_t CGDirectDisplayID;
