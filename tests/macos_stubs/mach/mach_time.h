#pragma once
// The host clock: ticks since boot, not counting sleep, and their ratio to nanoseconds.
#include <stdint.h>

typedef int kern_return_t;
enum : kern_return_t { KERN_SUCCESS = 0 };

struct mach_timebase_info {
    uint32_t numer;
    uint32_t denom;
};
typedef struct mach_timebase_info* mach_timebase_info_t;
typedef struct mach_timebase_info mach_timebase_info_data_t;

extern "C" {
kern_return_t mach_timebase_info(mach_timebase_info_t info);
uint64_t mach_absolute_time(void);
}
