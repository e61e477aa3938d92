// Creates a PROBE_CLASS with init and with new: the macOS check has to refuse both for the
// ScreenCaptureKit classes that are only handed out by the framework, and take them for the
// ones an application builds itself.
#import <ScreenCaptureKit/ScreenCaptureKit.h>

NSObject* make_with_init() {
    return [[PROBE_CLASS alloc] init];
}

NSObject* make_with_new() {
    return [PROBE_CLASS new];
}
