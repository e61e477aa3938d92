#pragma once
// The audio HAL: objects, properties, listeners.
#include <CoreAudio/CoreAudioTypes.h>
#include <dispatch/dispatch.h>

typedef UInt32 AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef AudioObjectID AudioStreamID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

// All three fields together pick the property, so the same selector under input and output scope
// can give different answers, as with a device's stream configuration.
struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};
typedef struct AudioObjectPropertyAddress AudioObjectPropertyAddress;

// The system object is the one to ask for the device list and the default devices; the unknown ID
// stands for no device.
enum : AudioObjectID { kAudioObjectUnknown = 0, kAudioObjectSystemObject = 1 };

enum : AudioObjectPropertyScope {
    kAudioObjectPropertyScopeGlobal = 0x676c6f62,  // 'glob'
    kAudioObjectPropertyScopeInput = 0x696e7074,   // 'inpt'
    kAudioObjectPropertyScopeOutput = 0x6f757470,  // 'outp'
};
enum : AudioObjectPropertyElement { kAudioObjectPropertyElementMain = 0 };

enum : AudioObjectPropertySelector {
    kAudioHardwarePropertyDevices = 0x64657623,              // 'dev#'
    kAudioHardwarePropertyDefaultInputDevice = 0x64496e20,   // 'dIn '
    kAudioHardwarePropertyDefaultOutputDevice = 0x644f7574,  // 'dOut'
    kAudioObjectPropertyName = 0x6c6e616d,                   // 'lnam', a CFStringRef to release
    kAudioDevicePropertyDeviceUID = 0x75696420,              // 'uid ', a CFStringRef to release
    kAudioDevicePropertyNominalSampleRate = 0x6e737274,     // 'nsrt'
    kAudioDevicePropertyStreams = 0x73746d23,               // 'stm#'
    kAudioDevicePropertyStreamConfiguration = 0x736c6179,   // 'slay'
    kAudioDevicePropertyDeviceIsAlive = 0x6c69766e,         // 'livn'
    // AudioHardwareDeprecated.h: on a device, its first stream's virtual format on one side.
    kAudioDevicePropertyStreamFormat = 0x73666d74,          // 'sfmt'
    kAudioStreamPropertyVirtualFormat = 0x73666d74,         // 'sfmt'
    // Frames of latency beyond the time stamps, on a device's side and on one of its streams.
    kAudioDevicePropertyLatency = 0x6c746e63,               // 'ltnc'
    kAudioStreamPropertyLatency = 0x6c746e63,               // 'ltnc'
};

// These are four-character codes too, so they read better as text than as decimal numbers in a
// log.
enum : OSStatus {
    kAudioHardwareBadObjectError = 0x216f626a,        // '!obj'
    kAudioHardwareBadDeviceError = 0x21646576,        // '!dev'
    kAudioHardwareBadStreamError = 0x21737472,        // '!str'
    kAudioDeviceUnsupportedFormatError = 0x21646174,  // '!dat'
};

typedef void (^AudioObjectPropertyListenerBlock)(UInt32 inNumberAddresses,
                                                 const AudioObjectPropertyAddress* inAddresses);

extern "C" {
// Needed for properties of variable length, such as the device list: a size of 12 bytes means
// three 4-byte AudioObjectIDs.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize);
// ioDataSize carries the capacity in and the bytes written out, so the element count must come
// from the returned value.
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32* ioDataSize, void* outData);
OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID,
                                             const AudioObjectPropertyAddress* inAddress,
                                             dispatch_queue_t inDispatchQueue,
                                             AudioObjectPropertyListenerBlock inListener);
// Matches on the same object, address, queue and block as the add call, so the caller has to keep
// the block it registered.
OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID inObjectID,
                                                const AudioObjectPropertyAddress* inAddress,
                                                dispatch_queue_t inDispatchQueue,
                                                AudioObjectPropertyListenerBlock inListener);
}
