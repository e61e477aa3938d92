/*
 * Declares what permission for audio capture takes: reading the current status for a media type,
 * and requesting access, whose answer reaches the caller as a BOOL passed to a block.
 */
#pragma once
#include <Foundation/Foundation.h>

typedef NSString* AVMediaType;
extern "C" AVMediaType const AVMediaTypeAudio;

typedef enum : NSInteger {
    AVAuthorizationStatusNotDetermined = 0,
    AVAuthorizationStatusRestricted = 1,
    AVAuthorizationStatusDenied = 2,
    AVAuthorizationStatusAuthorized = 3,
} AVAuthorizationStatus;

@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus)authorizationStatusForMediaType:(AVMediaType)mediaType;
+ (void)requestAccessForMediaType:(AVMediaType)mediaType
                completionHandler:(void (^)(BOOL granted))handler;
@end
