#pragma once
// Scalar types of MacTypes.h and the CoreFoundation calls the backends use.
#include <stddef.h>
#include <stdint.h>

typedef signed short SInt16;
typedef unsigned int UInt32;
typedef signed int SInt32;
typedef unsigned long long UInt64;
typedef double Float64;
typedef SInt32 OSStatus;
typedef UInt32 OSType;

enum { noErr = 0 };

typedef unsigned char Boolean;
typedef signed long CFIndex;

// Being a const void pointer, it accepts a CFStringRef without a cast.
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;

typedef UInt32 CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };
// A constant string, as the SDK spells it.
#define CFSTR(cStr) ((CFStringRef)__builtin___CFStringMakeConstantString("" cStr ""))

#ifdef __cplusplus
extern "C" {
#endif
void CFRelease(CFTypeRef cf);
CFIndex CFStringGetLength(CFStringRef theString);
// The result leaves out the terminating null, so a buffer for CFStringGetCString needs one byte
// more.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
#ifdef __cplusplus
}
#endif
