#include "platform/macos/sck_backend.hpp"

#include <CoreGraphics/CoreGraphics.h>
#import <CoreMedia/CoreMedia.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>
#include <dispatch/dispatch.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/macos/portable/completion.hpp"
#include "platform/macos/portable/coreaudio_format.hpp"
#include "platform/macos/portable/host_time.hpp"
#include "platform/macos/portable/sck_delivery.hpp"
#include "platform/macos/portable/sck_errors.hpp"
#include "platform/macos/portable/sck_start.hpp"
#include "platform/macos/portable/sck_teardown.hpp"
#include "platform/macos/power_assertion.hpp"
#include "platform/stream_change_text.hpp"
#include "util/console.hpp"
#include "util/reopen_policy.hpp"

namespace sck = capture::system;
namespace platform = capture::platform;
namespace coreaudio = capture::platform::coreaudio;

static_assert(SCStreamOutputTypeAudio == platform::macos::kOutputTypeAudio);
static_assert(SCStreamErrorUserStopped == sck::kUserStoppedCode);
static_assert(platform::macos::kMediaTimeValid == kCMTimeFlags_Valid);
static_assert(platform::macos::kMediaTimeNotNumeric == kCMTimeFlags_ImpliedValueFlagsMask);

namespace {

// The text of an NSError's localizedDescription, or null.
const char* description_of(NSError* error) {
    return error != nil ? error.localizedDescription.UTF8String : nullptr;
}

// The stream description of a delivery, when it carries one.
std::optional<coreaudio::StreamDescription> stream_description_of(CMSampleBufferRef sample) {
    CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
    if (format == nullptr) return std::nullopt;
    const AudioStreamBasicDescription* asbd =
        CMAudioFormatDescriptionGetStreamBasicDescription(format);
    if (asbd == nullptr) return std::nullopt;
    return coreaudio::StreamDescription{asbd->mSampleRate,       asbd->mFormatID,
                                        asbd->mFormatFlags,      asbd->mBytesPerPacket,
                                        asbd->mFramesPerPacket,  asbd->mBytesPerFrame,
                                        asbd->mChannelsPerFrame, asbd->mBitsPerChannel};
}

// The rest of the system takes the audio for what the stream was configured to deliver: says so
// if a delivery is something else. The line is written off the output queue.
void report_unexpected_format(CMSampleBufferRef sample) {
    auto warning = coreaudio::delivery_format_warning(stream_description_of(sample));
    if (!warning) return;
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), ^{
      capture::print_line(*warning);
    });
}

// Where a delivery's frames were, from its presentation time (of its first frame, on the host
// clock), and which of the backend's streams delivered it. Output queue; real-time.
platform::DeliveryTimeInfo delivery_timing(CMSampleBufferRef sample,
                                           platform::macos::HostTimebase timebase,
                                           std::uint64_t stream) {
    const CMTime presentation = CMSampleBufferGetPresentationTimeStamp(sample);
    const CMItemCount frames = CMSampleBufferGetNumSamples(sample);
    platform::DeliveryTimeInfo timing = platform::macos::presentation_timing(
        {presentation.value, presentation.timescale, presentation.flags}, mach_absolute_time(),
        timebase, frames > 0 ? static_cast<std::uint64_t>(frames) : 0,
        platform::kSystemAudioFormat.sample_rate);
    timing.stream = stream;
    return timing;
}

// Storage for one delivery's buffer list, reused across deliveries on the output queue so the
// steady state allocates nothing; it grows only for a list larger than any before.
class DeliveryScratch {
  public:
    DeliveryScratch() { reserve(kInitialBuffers); }

    // Room for a CoreMedia list of `bytes`.
    ::AudioBufferList* list(std::size_t bytes) {
        if (bytes > list_storage_.size() * sizeof(std::max_align_t)) {
            list_storage_.resize(bytes / sizeof(std::max_align_t) + 1);
        }
        return reinterpret_cast<::AudioBufferList*>(list_storage_.data());
    }

    std::span<platform::AudioBuffer> buffers(std::size_t count) {
        if (count > buffers_.size()) buffers_.resize(count);
        return {buffers_.data(), count};
    }

  private:
    static constexpr std::size_t kInitialBuffers = 8;  // ScreenCaptureKit delivers 2

    void reserve(std::size_t count) {
        list(offsetof(::AudioBufferList, mBuffers) + count * sizeof(::AudioBuffer));
        buffers(count);
    }

    std::vector<std::max_align_t> list_storage_;
    std::vector<platform::AudioBuffer> buffers_;
};

// One delivery's buffers, read from CoreMedia. The retained block buffer behind them is released
// when the delivery goes, after the sink has pushed the samples.
class CoreMediaDelivery {
  public:
    CoreMediaDelivery(CMSampleBufferRef sample, DeliveryScratch& scratch)
        : sample_(sample), scratch_(scratch) {}
    CoreMediaDelivery(const CoreMediaDelivery&) = delete;
    CoreMediaDelivery& operator=(const CoreMediaDelivery&) = delete;
    ~CoreMediaDelivery() { release_block(); }

    // Two calls with the same allocators and flags: the first learns the list's size, the
    // second fills a list of that size and retains the block buffer it points into. None when
    // CoreMedia refuses.
    std::optional<platform::SystemAudioDelivery> read() {
        release_block();
        std::size_t needed = 0;
        CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sample_, &needed, nullptr, 0,
                                                                nullptr, nullptr, 0, nullptr);
        if (needed == 0) return std::nullopt;
        ::AudioBufferList* list = scratch_.list(needed);
        const OSStatus status = CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
            sample_, nullptr, list, needed, nullptr, nullptr, 0, &block_);
        if (status != noErr || block_ == nullptr || list->mNumberBuffers == 0) return std::nullopt;

        auto buffers = scratch_.buffers(list->mNumberBuffers);
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            const ::AudioBuffer& buffer = list->mBuffers[i];
            buffers[i] = {buffer.mNumberChannels, buffer.mDataByteSize, buffer.mData};
        }
        // The format as the delivery describes it: the sink refuses what it cannot take.
        const auto description = stream_description_of(sample_);
        std::optional<std::uint32_t> flags;
        if (description) flags = description->format_flags;
        const bool planar = coreaudio::non_interleaved_delivery(flags, buffers);
        return platform::SystemAudioDelivery{
            buffers,
            planar ? platform::ChannelLayout::Planar : platform::ChannelLayout::Interleaved,
            coreaudio::delivery_format_of(description)};
    }

  private:
    void release_block() {
        if (block_ != nullptr) CFRelease(block_);
        block_ = nullptr;
    }

    CMSampleBufferRef sample_;
    DeliveryScratch& scratch_;
    CMBlockBufferRef block_ = nullptr;
};

}  // namespace

// Receives the stream's deliveries, audio and screen, on the output queue and forwards them to the
// sink, which takes only audio.
@interface CaptureAudioOutput : NSObject <SCStreamOutput>
- (instancetype)initWithSink:(platform::AudioSink*)sink;
// On the output queue only: no delivery reaches the sink after this.
- (void)detach;
// On the output queue only, before the stream `number` (counted from 1) starts: its deliveries
// are told apart from an earlier stream's by it.
- (void)beginStream:(std::uint64_t)number;
@end

@implementation CaptureAudioOutput {
    platform::AudioSink* _sink;
    DeliveryScratch _scratch;
    bool _formatChecked;
    std::uint64_t _stream;
    platform::macos::HostTimebase _timebase;  // unknown: deliveries placed by their arrival
}

- (instancetype)initWithSink:(platform::AudioSink*)sink {
    self = [super init];
    if (self != nil) {
        _sink = sink;
        mach_timebase_info_data_t timebase{};
        if (mach_timebase_info(&timebase) == KERN_SUCCESS) {
            _timebase = platform::macos::HostTimebase{timebase.numer, timebase.denom};
        }
    }
    return self;
}

- (void)detach {
    _sink = nullptr;
}

- (void)beginStream:(std::uint64_t)number {
    _stream = number;
}

- (void)stream:(SCStream*)stream
    didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer
                   ofType:(SCStreamOutputType)type {
    (void)stream;
    if (_sink == nullptr) return;
    if (type == SCStreamOutputTypeAudio && !_formatChecked) {
        _formatChecked = true;
        report_unexpected_format(sampleBuffer);
    }
    CoreMediaDelivery delivery(sampleBuffer, _scratch);
    const platform::macos::HostTimebase timebase = _timebase;
    const std::uint64_t number = _stream;
    platform::macos::forward_output(
        *_sink, static_cast<int>(type), [&delivery] { return delivery.read(); },
        [sampleBuffer, timebase, number] {
            return delivery_timing(sampleBuffer, timebase, number);
        });
}
@end

// Reports a stream that ScreenCaptureKit stopped; the stream handle stays held. Afterwards (on
// ScreenCaptureKit's thread) the stop handler is told, when given; for a stream the user stopped,
// the user-stop handler instead, when given. The recorder's stream names more error codes.
@interface CaptureStreamDelegate : NSObject <SCStreamDelegate>
- (instancetype)initWithStopHandler:(nullable dispatch_block_t)handler
                    userStopHandler:(nullable dispatch_block_t)userStopHandler
                      recorderTexts:(BOOL)recorderTexts;
@end

@implementation CaptureStreamDelegate {
    dispatch_block_t _onStop;
    dispatch_block_t _onUserStop;
    BOOL _recorderTexts;
}
- (instancetype)initWithStopHandler:(nullable dispatch_block_t)handler
                    userStopHandler:(nullable dispatch_block_t)userStopHandler
                      recorderTexts:(BOOL)recorderTexts {
    self = [super init];
    if (self != nil) {
        _onStop = handler;
        _onUserStop = userStopHandler;
        _recorderTexts = recorderTexts;
    }
    return self;
}
- (void)stream:(SCStream*)stream didStopWithError:(NSError*)error {
    (void)stream;
    bool by_user = false;
    @autoreleasepool {
        // The SDK's constant, not its name: the domain string it holds differs from the name.
        const auto domain = [error.domain isEqualToString:SCStreamErrorDomain]
                                ? sck::ErrorDomain::Stream
                                : sck::ErrorDomain::Other;
        const auto code = static_cast<std::int64_t>(error.code);
        const auto stopped =
            _recorderTexts ? sck::recorder_stream_stopped_error(domain, code, description_of(error))
                           : sck::stream_stopped_error(domain, code, description_of(error));
        capture::print_line(sck::stream_stop_line(stopped));
        by_user = sck::stopped_by_user(domain, code);
    }
    if (by_user) {
        if (_onUserStop != nil) _onUserStop();
        return;
    }
    if (_onStop != nil) _onStop();
}
@end

namespace capture::platform::macos {
namespace {

struct ContentReply {
    SCShareableContent* content;
    NSError* error;
};

// What can be captured now, asked for as every start asks: the calling thread, waiting at most
// kCompletionTimeout for ScreenCaptureKit's answer.
std::expected<SCShareableContent*, std::string> fetch_shareable_content() {
    auto fetched = Completion<ContentReply>::make();
    [SCShareableContent
        getShareableContentExcludingDesktopWindows:NO
                               onScreenWindowsOnly:NO
                                 completionHandler:^(SCShareableContent* content, NSError* error) {
                                   fetched->complete(ContentReply{content, error});
                                 }];
    const auto reply = fetched->wait_for(system::kCompletionTimeout);
    if (!reply) {
        return std::unexpected(system::content_fetch_failed(system::content_fetch_timeout()));
    }
    if (reply->error != nil || reply->content == nil) {
        return std::unexpected(system::content_fetch_failed(
            system::content_fetch_error(description_of(reply->error))));
    }
    return reply->content;
}

// The display a start captures (see system::chosen_display); nil when the content has none.
SCDisplay* pick_display(SCShareableContent* content, std::optional<std::uint32_t> previous) {
    NSArray<SCDisplay*>* displays = content.displays;
    std::vector<std::uint32_t> ids;
    ids.reserve(displays.count);
    for (NSUInteger i = 0; i < displays.count; ++i) {
        ids.push_back([displays objectAtIndex:i].displayID);
    }
    const auto chosen = system::chosen_display(ids, previous);
    if (!chosen) return nil;
    return [displays objectAtIndex:*chosen];
}

// CoreGraphics' own access calls.
class SystemScreenAccess final : public system::ScreenAccess {
  public:
    bool preflight() override { return CGPreflightScreenCaptureAccess(); }
    void request() override { (void)CGRequestScreenCaptureAccess(); }
};

// Owns the SCStream, its output receiver, its delegate, the output queue and the sink. Releasing
// it winds the stream down in the order that keeps deliveries away from a destroyed sink.
class SckStream final : public SystemAudioStream, private SckTeardownSteps {
  public:
    SckStream(std::unique_ptr<AudioSink> sink, FollowOptions follow)
        : sink_(std::move(sink)), follow_(std::move(follow)) {
        dispatch_queue_attr_t serial = dispatch_queue_attr_make_with_qos_class(
            DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 0);
        queue_ = dispatch_queue_create("capture.sck.audio", serial);
        output_ = [[CaptureAudioOutput alloc] initWithSink:sink_.get()];
        dispatch_block_t on_stop = nil;
        if (follow_.reconnect) {
            control_ = dispatch_queue_create("capture.sck.restart", DISPATCH_QUEUE_SERIAL);
            on_stop = restart_block(&SckStream::on_stopped);
        } else if (follow_.on_lost) {
            // Nothing starts the stream again: the track is silent from here to the end.
            std::function<void()> lost = follow_.on_lost;
            on_stop = ^{
              lost();
            };
        }
        dispatch_block_t on_user_stop = nil;
        if (follow_.recorder) {
            // The user's choice is kept (nothing restarts the stream), and the recording is told
            // that its system track ends here while the microphone records on.
            std::function<void()> lost = follow_.on_lost;
            std::function<void(const std::string&)> ended = follow_.on_ended;
            on_user_stop = ^{
              if (lost) lost();
              const std::string line(system::kUserStoppedLine);
              if (ended) {
                  ended(line);
              } else {
                  capture::print_line(line);
              }
            };
        }
        delegate_ = [[CaptureStreamDelegate alloc] initWithStopHandler:on_stop
                                                       userStopHandler:on_user_stop
                                                         recorderTexts:follow_.recorder];
    }
    SckStream(const SckStream&) = delete;
    SckStream& operator=(const SckStream&) = delete;

    ~SckStream() override {
        if (control_ != nil) {
            {
                std::lock_guard lock(restart_->mutex);
                restart_->stopping = true;
            }
            // Returns once a restart in progress has finished; later ones find `stopping`.
            dispatch_sync(control_, ^{
                          });
        }
        @autoreleasepool {
            tear_down(progress_, *this);
        }
    }

    // The calling thread (or the control queue for a restart): a stream on `display`.
    std::expected<void, std::string> start(SCDisplay* display,
                                           SCStreamConfiguration* configuration) {
        display_id_ = display.displayID;
        configuration_ = configuration;
        SCContentFilter* filter = [[SCContentFilter alloc] initWithDisplay:display
                                                          excludingWindows:@[]];
        stream_ = [[SCStream alloc] initWithFilter:filter
                                     configuration:configuration
                                          delegate:delegate_];

        NSError* refused = nil;
        if (![stream_ addStreamOutput:output_
                                 type:SCStreamOutputTypeAudio
                   sampleHandlerQueue:queue_
                                error:&refused]) {
            return std::unexpected(system::add_stream_output_failed(
                system::add_stream_output_error(description_of(refused))));
        }
        progress_.audio_output_added = true;
        // Numbered on the output queue, after any delivery of the stream before: the sink knows
        // this one's from its first delivery on and places it on its own timing.
        CaptureAudioOutput* output = output_;
        const std::uint64_t number = ++streams_;
        dispatch_sync(queue_, ^{
          [output beginStream:number];
        });

        // ScreenCaptureKit renders video whatever is registered, and without a screen output it
        // logs every frame it cannot hand over. The sink ignores screen deliveries; a refused
        // registration only leaves that log noise, so the stream goes on without it.
        progress_.screen_output_added = [stream_ addStreamOutput:output_
                                                            type:SCStreamOutputTypeScreen
                                              sampleHandlerQueue:queue_
                                                           error:nil];

        struct Started {
            NSError* error;
        };
        auto started = Completion<Started>::make();
        [stream_ startCaptureWithCompletionHandler:^(NSError* error) {
          started->complete(Started{error});
        }];
        const auto reply = started->wait_for(system::kCompletionTimeout);
        if (!reply) {
            // The start may still go through later: release asks it to stop all the same.
            progress_.capture_started = true;
            return std::unexpected(system::start_capture_failed(system::stream_start_timeout()));
        }
        if (reply->error != nil) {
            return std::unexpected(system::start_capture_failed(
                system::stream_start_error(description_of(reply->error))));
        }
        progress_.capture_started = true;
        return {};
    }

  private:
    // Shared with the blocks that run restarts, which may outlive the stream object.
    struct RestartState {
        std::mutex mutex;
        bool stopping = false;
    };

    // A block that runs `step` on the control queue unless the stream is being released.
    dispatch_block_t restart_block(void (SckStream::*step)()) {
        SckStream* self = this;
        std::shared_ptr<RestartState> state = restart_;
        dispatch_queue_t control = control_;
        return ^{
          dispatch_async(control, ^{
            {
                std::lock_guard lock(state->mutex);
                if (state->stopping) return;
            }
            (self->*step)();
          });
        };
    }

    // Control queue: the system stopped the stream (the display went away, the user stopped
    // sharing, the capture service restarted).
    void on_stopped() {
        policy_.lost(ReopenPolicy::Clock::now());
        restart();
    }

    // Control queue: the display the stream had may be gone, so the content is asked for again
    // and a display picked from what is there now (the same one while it is).
    std::expected<void, std::string> start_again() {
        auto content = fetch_shareable_content();
        if (!content) return std::unexpected(std::move(content.error()));
        SCDisplay* display = pick_display(*content, display_id_);
        if (display == nil) return std::unexpected(std::string(system::kNoDisplayFound));
        return start(display, configuration_);
    }

    // Control queue: a new SCStream with the same configuration, outputs and sink. Told and
    // worded as the other backends' keepers do: the gap before it is the stream's failure, and
    // the change callback (which places the new stream on its own timing) comes once it runs.
    void restart() {
        const auto now = ReopenPolicy::Clock::now();
        if (follow_.on_reopening) follow_.on_reopening(StreamChange::stream_failed);
        @autoreleasepool {
            if (progress_.audio_output_added) remove_output(SckOutput::Audio);
            if (progress_.screen_output_added) remove_output(SckOutput::Screen);
            progress_ = SckStreamProgress{};
            if (auto started = start_again(); !started) {
                // Said once per loss: the retries at the backoff's cap would repeat it twice a
                // second for as long as the display or the capture service stays away.
                if (policy_.failures() == 0) {
                    capture::print_line("SCStream restart failed: " + started.error());
                }
                policy_.failed(now);
                const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    policy_.next_attempt() - ReopenPolicy::Clock::now());
                dispatch_after(
                    dispatch_time(DISPATCH_TIME_NOW, std::max<std::int64_t>(delay.count(), 0)),
                    control_, restart_block(&SckStream::restart));
                return;
            }
        }
        policy_.opened();
        const std::string text =
            stream_change_text("sck", "the display", StreamChange::stream_failed);
        if (follow_.on_change) {
            follow_.on_change("display", StreamChange::stream_failed, text);
        } else {
            capture::print_line(text);
        }
    }

    void stop_capture(std::chrono::seconds timeout) override {
        auto stopped = Completion<bool>::make();
        // An error here (say, the system had already stopped the stream) changes nothing.
        [stream_ stopCaptureWithCompletionHandler:^(NSError* error) {
          (void)error;
          stopped->complete(true);
        }];
        (void)stopped->wait_for(timeout);
    }

    void remove_output(SckOutput output) override {
        const SCStreamOutputType type =
            output == SckOutput::Audio ? SCStreamOutputTypeAudio : SCStreamOutputTypeScreen;
        NSError* error = nil;
        [stream_ removeStreamOutput:output_ type:type error:&error];
    }

    // A block run on the serial output queue waits for the delivery in flight, and detaches the
    // sink so that a late delivery finds nothing to call.
    void drain_output_queue() override {
        CaptureAudioOutput* output = output_;
        dispatch_sync(queue_, ^{
          [output detach];
        });
    }

    void release_handler() override { sink_.reset(); }

    std::unique_ptr<AudioSink> sink_;
    FollowOptions follow_;
    // Idle sleep would stop capture; released with the stream.
    PowerAssertion awake_;
    std::shared_ptr<RestartState> restart_ = std::make_shared<RestartState>();
    dispatch_queue_t control_ = nil;           // restarts, one at a time
    ReopenPolicy policy_;                      // control queue only
    std::uint64_t streams_ = 0;                // started so far: the start's, then the restarts'
    std::optional<std::uint32_t> display_id_;  // the display the latest start captured
    SCStreamConfiguration* configuration_ = nil;
    dispatch_queue_t queue_ = nil;
    CaptureAudioOutput* output_ = nil;
    CaptureStreamDelegate* delegate_ = nil;
    SCStream* stream_ = nil;
    SckStreamProgress progress_;
};

}  // namespace

std::expected<std::unique_ptr<SystemAudioStream>, std::string> SckBackend::start(
    std::unique_ptr<AudioSink> sink) {
    return start_following({}, std::move(sink), FollowOptions{});
}

std::expected<std::unique_ptr<SystemAudioStream>, std::string> SckBackend::start_following(
    const std::string& device, std::unique_ptr<AudioSink> sink, FollowOptions follow) {
    if (!device.empty()) return start_on(device, std::move(sink));
    @autoreleasepool {
        if (follow.recorder) {
            // Without access the content fetch fails with a text that names no setting, or the
            // stream records silence: the recorder says where access is given instead.
            SystemScreenAccess access;
            const auto major = [NSProcessInfo processInfo].operatingSystemVersion.majorVersion;
            if (auto refused = system::screen_access_refusal(access, major)) {
                return std::unexpected(std::move(*refused));
            }
        }
        auto content = fetch_shareable_content();
        if (!content) return std::unexpected(std::move(content.error()));
        SCDisplay* display = pick_display(*content, std::nullopt);
        if (display == nil) return std::unexpected(std::string(system::kNoDisplayFound));

        SCStreamConfiguration* configuration = [[SCStreamConfiguration alloc] init];
        configuration.capturesAudio = YES;
        configuration.sampleRate = kSystemAudioFormat.sample_rate;
        configuration.channelCount = kSystemAudioFormat.channels;
        // The video side is not used: the smallest frame, at most one a second.
        configuration.width = 2;
        configuration.height = 2;
        configuration.minimumFrameInterval = CMTimeMake(1, 1);
        // What the recording process plays itself (a program built on the library may play
        // sound) is not what it means to record.
        if (follow.recorder) configuration.excludesCurrentProcessAudio = YES;

        auto stream = std::make_unique<SckStream>(std::move(sink), std::move(follow));
        // On failure the stream handle winds down what was set up and destroys the sink.
        if (auto started = stream->start(display, configuration); !started) {
            return std::unexpected(started.error());
        }
        return std::unique_ptr<SystemAudioStream>(std::move(stream));
    }
}

}  // namespace capture::platform::macos
