/*
 * Declares queues, delayed and immediate block submission, and the quality-of-service classes a
 * queue can be given. An attribute is built first, from a base attribute and a class, and then
 * passed to the queue's creation.
 */
#pragma once
// Dispatch queues, as Objective-C objects (ARC manages them, as with OS_OBJECT_USE_OBJC).
#include <objc/NSObject.h>
#include <stdint.h>

typedef void (^dispatch_block_t)(void);

@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_global <OS_dispatch_queue>
@end
@protocol OS_dispatch_queue_attr <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
// Its protocol inherits from the plain queue's, so a global queue is accepted wherever
// dispatch_queue_t is asked for.
typedef NSObject<OS_dispatch_queue_global>* dispatch_queue_global_t;
typedef NSObject<OS_dispatch_queue_attr>* dispatch_queue_attr_t;

// Null is the default attribute, and also serves as the base for
// dispatch_queue_attr_make_with_qos_class.
#define DISPATCH_QUEUE_SERIAL nullptr

typedef enum : unsigned int {
    QOS_CLASS_USER_INTERACTIVE = 0x21,
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_DEFAULT = 0x15,
    QOS_CLASS_UTILITY = 0x11,
    QOS_CLASS_BACKGROUND = 0x09,
    QOS_CLASS_UNSPECIFIED = 0x00,
} qos_class_t;
typedef qos_class_t dispatch_qos_class_t;

typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)
// dispatch_time takes nanoseconds: a delay of 500 ms is 500 * NSEC_PER_MSEC, or 500000000.
#define NSEC_PER_MSEC 1000000ull

extern "C" {
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr,
                                                              dispatch_qos_class_t qos_class,
                                                              int relative_priority);
// The attribute tells ARC that the caller receives ownership, which it would not assume for a C
// function.
__attribute__((ns_returns_retained)) dispatch_queue_t dispatch_queue_create(
    const char* label, dispatch_queue_attr_t attr);
dispatch_queue_global_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Returns after the block has run, hence noescape; calling it from the same serial queue
// deadlocks.
void dispatch_sync(dispatch_queue_t queue, __attribute__((noescape)) dispatch_block_t block);
}
