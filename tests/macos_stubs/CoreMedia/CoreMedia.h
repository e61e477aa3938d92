#pragma once
// Times, sample buffers and the audio buffer lists behind them.
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>
#include <os/availability.h>

typedef int64_t CMTimeValue;
typedef int32_t CMTimeScale;
typedef int64_t CMTimeEpoch;
typedef uint32_t CMTimeFlags;
typedef signed long CMItemCount;

enum : CMTimeFlags {
    kCMTimeFlags_Valid = 1U << 0,
    kCMTimeFlags_HasBeenRounded = 1U << 1,
    kCMTimeFlags_PositiveInfinity = 1U << 2,
    kCMTimeFlags_NegativeInfinity = 1U << 3,
    kCMTimeFlags_Indefinite = 1U << 4,
    kCMTimeFlags_ImpliedValueFlagsMask =
        kCMTimeFlags_PositiveInfinity | kCMTimeFlags_NegativeInfinity | kCMTimeFlags_Indefinite,
};

// value / timescale seconds; packed to 4 bytes, as CoreMedia lays it out.
#pragma pack(push, 4)
typedef struct {
    // CMTimeMake(1, 60) stands for a sixtieth of a second. The members take 24 bytes with or
    // without packing; what the packing lowers is the alignment.
    CMTimeValue value;
    CMTimeScale timescale;
    CMTimeFlags flags;
    CMTimeEpoch epoch;
} CMTime;
#pragma pack(pop)

typedef struct opaqueCMSampleBuffer* CMSampleBufferRef;
typedef struct OpaqueCMBlockBuffer* CMBlockBufferRef;
typedef const struct opaqueCMFormatDescription* CMFormatDescriptionRef;
typedef CMFormatDescriptionRef CMAudioFormatDescriptionRef;

extern "C" {
CMTime CMTimeMake(int64_t value, int32_t timescale) API_AVAILABLE(macos(10.7));

OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
    CMSampleBufferRef _Nonnull sbuf, size_t* _Nullable bufferListSizeNeededOut,
    AudioBufferList* _Nullable bufferListOut, size_t bufferListSize,
    CFAllocatorRef _Nullable blockBufferStructureAllocator,
    CFAllocatorRef _Nullable blockBufferBlockAllocator, uint32_t flags,
    CMBlockBufferRef _Nullable* _Nullable blockBufferOut) API_AVAILABLE(macos(10.7));
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef _Nonnull sbuf)
    API_AVAILABLE(macos(10.7));
CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef _Nonnull sbuf) API_AVAILABLE(macos(10.7));
CMFormatDescriptionRef _Nullable CMSampleBufferGetFormatDescription(CMSampleBufferRef _Nonnull sbuf)
    API_AVAILABLE(macos(10.7));
const AudioStreamBasicDescription* _Nullable CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef _Nonnull desc) API_AVAILABLE(macos(10.7));
}
