// An interface newer than the deployment target (macOS 13), used inside an availability check
// (PROBE_GUARDED) or without one: the macOS check has to refuse the second.
#import <ScreenCaptureKit/ScreenCaptureKit.h>

bool is_microphone(SCStreamOutputType type) {
#ifdef PROBE_GUARDED
    if (@available(macOS 15.0, *)) {
        return type == SCStreamOutputTypeMicrophone;
    }
    return false;
#else
    return type == SCStreamOutputTypeMicrophone;
#endif
}
