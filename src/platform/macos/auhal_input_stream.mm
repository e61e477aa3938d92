#include "platform/macos/auhal_input_stream.hpp"

#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/CoreAudio.h>
#include <dispatch/dispatch.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/device_errors.hpp"
#include "platform/macos/portable/hal_watch.hpp"
#include "platform/macos/portable/host_time.hpp"
#include "platform/macos/power_assertion.hpp"

namespace capture::platform::macos {
namespace {

using coreaudio::device_error_text;
using coreaudio::InputDeviceVerdict;
using coreaudio::Operation;

static_assert(kHostTimeValid == kAudioTimeStampHostTimeValid);

// Input arrives on bus 1 of a HAL unit; bus 0 is its output side.
constexpr AudioUnitElement kInputBus = 1;
constexpr AudioUnitElement kOutputBus = 0;
// Render buffer size when the unit reports a smaller slice; a device's I/O buffer rarely exceeds
// it, and a larger cycle is reported rather than overrun.
constexpr UInt32 kMinCapacityFrames = 8192;

AudioStreamBasicDescription to_asbd(const coreaudio::StreamDescription& d) {
    AudioStreamBasicDescription asbd{};
    asbd.mSampleRate = d.sample_rate;
    asbd.mFormatID = d.format_id;
    asbd.mFormatFlags = d.format_flags;
    asbd.mBytesPerPacket = d.bytes_per_packet;
    asbd.mFramesPerPacket = d.frames_per_packet;
    asbd.mBytesPerFrame = d.bytes_per_frame;
    asbd.mChannelsPerFrame = d.channels_per_frame;
    asbd.mBitsPerChannel = d.bits_per_channel;
    return asbd;
}

AudioObjectPropertyAddress global_address(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

coreaudio::StreamDescription from_asbd(const AudioStreamBasicDescription& asbd) {
    return {asbd.mSampleRate,       asbd.mFormatID,        asbd.mFormatFlags,
            asbd.mBytesPerPacket,   asbd.mFramesPerPacket, asbd.mBytesPerFrame,
            asbd.mChannelsPerFrame, asbd.mBitsPerChannel};
}

class AuhalInputStream final : public InputStream {
  public:
    AuhalInputStream(AudioDeviceID device, bool follows_default, std::uint32_t latency_frames,
                     std::shared_ptr<coreaudio::InputWatchHub> hub, RawDataCallback data,
                     ErrorCallback error)
        : device_(device),
          follows_default_(follows_default),
          latency_frames_(latency_frames),
          hub_(std::move(hub)),
          data_(std::move(data)),
          error_(std::move(error)) {}
    AuhalInputStream(const AuhalInputStream&) = delete;
    AuhalInputStream& operator=(const AuhalInputStream&) = delete;

    // Leave the hub (after a watcher's check in progress), stop the unit, remove every listener
    // and let a listener in flight finish, dispose of the unit; only then do the callbacks go,
    // with the members.
    ~AuhalInputStream() override {
        on_hub_.reset();
        if (unit_ != nullptr && running_) AudioOutputUnitStop(unit_);
        remove_listeners();
        if (unit_ != nullptr) {
            if (initialized_) AudioUnitUninitialize(unit_);
            AudioComponentInstanceDispose(unit_);
        }
    }

    std::expected<void, std::string> open(const coreaudio::StreamDescription& client) {
        AudioComponentDescription description{};
        description.componentType = kAudioUnitType_Output;
        description.componentSubType = kAudioUnitSubType_HALOutput;
        description.componentManufacturer = kAudioUnitManufacturer_Apple;
        AudioComponent component = AudioComponentFindNext(nullptr, &description);
        if (component == nullptr) {
            return std::unexpected(device_errors::backend_specific("no HAL output audio unit"));
        }
        if (auto failed =
                check(AudioComponentInstanceNew(component, &unit_), "AudioComponentInstanceNew")) {
            return std::unexpected(*failed);
        }

        const UInt32 enable = 1;
        const UInt32 disable = 0;
        const AudioDeviceID device = device_;
        const AudioStreamBasicDescription format = to_asbd(client);
        const AURenderCallbackStruct callback{&AuhalInputStream::on_input, this};
        struct Step {
            AudioUnitPropertyID property;
            AudioUnitScope scope;
            AudioUnitElement element;
            const void* data;
            UInt32 size;
            const char* name;
        };
        const Step steps[] = {
            {kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, kInputBus, &enable,
             sizeof enable, "enabling input"},
            {kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, kOutputBus, &disable,
             sizeof disable, "disabling output"},
            {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
             sizeof device, "setting the current device"},
            // The client side of the input bus is its output scope.
            {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, kInputBus, &format,
             sizeof format, "setting the client format"},
            {kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &callback,
             sizeof callback, "setting the input callback"},
        };
        for (const Step& step : steps) {
            const OSStatus status = AudioUnitSetProperty(unit_, step.property, step.scope,
                                                         step.element, step.data, step.size);
            if (auto failed = check(status, step.name)) return std::unexpected(*failed);
        }

        UInt32 max_frames = 0;
        UInt32 size = sizeof max_frames;
        const OSStatus status =
            AudioUnitGetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice,
                                 kAudioUnitScope_Global, 0, &max_frames, &size);
        if (auto failed = check(status, "reading the maximum frames per slice")) {
            return std::unexpected(*failed);
        }
        opened_rate_ = client.sample_rate;
        mach_timebase_info_data_t timebase{};
        if (mach_timebase_info(&timebase) == KERN_SUCCESS) {
            timebase_ = HostTimebase{timebase.numer, timebase.denom};
        }
        // The one allocation of the render path.
        capacity_frames_ = std::max(max_frames, kMinCapacityFrames);
        bytes_per_frame_ = client.bytes_per_frame;
        bytes_per_sample_ = client.bits_per_channel / 8;
        storage_.resize(std::size_t{capacity_frames_} * bytes_per_frame_);
        buffers_.mNumberBuffers = 1;
        buffers_.mBuffers[0].mNumberChannels = client.channels_per_frame;

        if (auto failed = check(AudioUnitInitialize(unit_), "AudioUnitInitialize")) {
            return std::unexpected(*failed);
        }
        initialized_ = true;
        if (auto listening = add_listeners(); !listening) return listening;
        // A watcher of the default looks at this device too before it tells of a change.
        if (hub_) on_hub_ = hub_->add_stream([this] { check_device(); });
        return {};
    }

    std::expected<void, std::string> play() override {
        if (running_) return {};
        const OSStatus status = AudioOutputUnitStart(unit_);
        if (status != noErr) {
            if (!device_alive()) {
                return std::unexpected(std::string(device_errors::kPlayDeviceNotAvailable));
            }
            return std::unexpected(
                device_error_text(Operation::Play, status, "AudioOutputUnitStart"));
        }
        running_ = true;
        return {};
    }

  private:
    std::optional<std::string> check(OSStatus status, std::string_view step) const {
        if (status == noErr) return std::nullopt;
        return device_error_text(Operation::Build, status, step);
    }

    // The device's I/O thread, once per cycle. Real-time: renders into the buffer allocated at
    // start-up and hands it on, placed by the cycle's host time (the time stamp is of its first
    // frame at the device); allocates only to report a failure.
    static OSStatus on_input(void* context, AudioUnitRenderActionFlags* flags,
                             const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                             ::AudioBufferList* /*data: null for an input callback*/) {
        auto* self = static_cast<AuhalInputStream*>(context);
        if (frames > self->capacity_frames_) {
            self->report_render_failure(kAudioUnitErr_TooManyFramesToProcess);
            return noErr;
        }
        ::AudioBuffer& buffer = self->buffers_.mBuffers[0];
        buffer.mData = self->storage_.data();
        buffer.mDataByteSize = frames * self->bytes_per_frame_;
        const OSStatus status =
            AudioUnitRender(self->unit_, flags, time, bus, frames, &self->buffers_);
        if (status != noErr) {
            self->report_render_failure(status);
            return noErr;
        }
        self->last_render_status_.store(noErr, std::memory_order_relaxed);
        // Read just before the hand-over: the receiver's clock, read as the call comes in, is
        // the stamp's age later.
        const std::uint64_t now = mach_absolute_time();
        const DeliveryTimeInfo timing =
            time == nullptr
                ? DeliveryTimeInfo{}
                : render_timing(HostStamp{time->mFlags, time->mHostTime}, now, self->timebase_,
                                frames, self->opened_rate_, self->latency_frames_);
        self->data_(buffer.mData, buffer.mDataByteSize / self->bytes_per_sample_, timing);
        return noErr;
    }

    // A failing render is reported once, not on every cycle until it recovers.
    void report_render_failure(OSStatus status) {
        if (last_render_status_.exchange(status, std::memory_order_relaxed) == status) return;
        // The audio thread never waits: when another report is being made, this one is dropped.
        std::unique_lock lock(error_mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        error_(device_error_text(Operation::Stream, status, "AudioUnitRender"));
    }

    // The listener queue. The device is gone, or the default input this stream follows is
    // another device now: reported once.
    void report_device_lost() {
        if (lost_reported_.exchange(true)) return;
        std::lock_guard lock(error_mutex_);
        error_(std::string(device_errors::kDeviceNotAvailable));
    }

    // The listener queue. The unit would go on delivering in the format it was set up with, which
    // is no longer what the device gives it: reported once, for whoever keeps the track to reopen.
    void report_format_change(const std::string& text) {
        if (format_reported_.exchange(true)) return;
        std::lock_guard lock(error_mutex_);
        error_(text);
    }

    bool device_alive() const {
        UInt32 alive = 0;
        UInt32 size = sizeof alive;
        const AudioObjectPropertyAddress address =
            global_address(kAudioDevicePropertyDeviceIsAlive);
        const OSStatus status =
            AudioObjectGetPropertyData(device_, &address, 0, nullptr, &size, &alive);
        return status == noErr && alive != 0;
    }

    // Whether the HAL still lists the device; a list that cannot be read says nothing of it.
    bool device_listed() const {
        const AudioObjectPropertyAddress address = global_address(kAudioHardwarePropertyDevices);
        UInt32 size = 0;
        if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) !=
            noErr) {
            return true;
        }
        std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
        size = static_cast<UInt32>(devices.size() * sizeof(AudioDeviceID));
        if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                       devices.data()) != noErr) {
            return true;
        }
        devices.resize(size / sizeof(AudioDeviceID));
        return std::find(devices.begin(), devices.end(), device_) != devices.end();
    }

    AudioDeviceID default_input() const {
        AudioDeviceID current = kAudioObjectUnknown;
        UInt32 size = sizeof current;
        const AudioObjectPropertyAddress address =
            global_address(kAudioHardwarePropertyDefaultInputDevice);
        const OSStatus status = AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0,
                                                           nullptr, &size, &current);
        return status == noErr ? current : kAudioObjectUnknown;
    }

    coreaudio::DeviceFormat device_format() const {
        coreaudio::DeviceFormat format;
        Float64 rate = 0.0;
        UInt32 size = sizeof rate;
        const AudioObjectPropertyAddress rate_address =
            global_address(kAudioDevicePropertyNominalSampleRate);
        if (AudioObjectGetPropertyData(device_, &rate_address, 0, nullptr, &size, &rate) == noErr) {
            format.nominal_rate = rate;
        }
        AudioStreamBasicDescription asbd{};
        size = sizeof asbd;
        const AudioObjectPropertyAddress format_address = {kAudioDevicePropertyStreamFormat,
                                                           kAudioObjectPropertyScopeInput,
                                                           kAudioObjectPropertyElementMain};
        if (AudioObjectGetPropertyData(device_, &format_address, 0, nullptr, &size, &asbd) ==
            noErr) {
            format.input_format = from_asbd(asbd);
        }
        return format;
    }

    // The listener queue, after any device or default change.
    void check_device() {
        coreaudio::InputDeviceFacts facts;
        facts.follows_default = follows_default_;
        facts.in_use = device_;
        facts.alive = device_alive();
        facts.listed = device_listed();
        facts.default_input = follows_default_ ? default_input() : kAudioObjectUnknown;
        facts.default_watched = hub_ && hub_->default_watched();
        if (coreaudio::judge_input_device(facts) != InputDeviceVerdict::Keep) report_device_lost();
    }

    // The listener queue, after a rate or format change.
    void check_format() {
        if (auto error = coreaudio::format_change_error(opened_format_, device_format())) {
            report_format_change(*error);
        }
    }

    // One HAL listener of the stream: where it listens, what it runs, and what its failure to
    // register is called.
    struct Listener {
        AudioObjectID object = kAudioObjectUnknown;
        AudioObjectPropertyAddress address{};
        AudioObjectPropertyListenerBlock block = nullptr;
        const char* step = "";
        bool added = false;
    };

    std::expected<void, std::string> add_listeners() {
        listener_queue_ =
            dispatch_queue_create("capture.coreaudio.listeners", DISPATCH_QUEUE_SERIAL);
        // What the stream was opened with, before any listener can compare with it: the unit
        // was set up for the rate read before it was built.
        opened_format_ = device_format();
        opened_format_.nominal_rate = opened_rate_;
        // The blocks hold a plain pointer: the destructor removes them and drains their queue
        // before this object goes.
        AuhalInputStream* self = this;
        AudioObjectPropertyListenerBlock device_changed =
            ^(UInt32, const AudioObjectPropertyAddress*) {
              self->check_device();
            };
        AudioObjectPropertyListenerBlock format_changed =
            ^(UInt32, const AudioObjectPropertyAddress*) {
              self->check_format();
            };
        listeners_ = {{
            {device_, global_address(kAudioDevicePropertyDeviceIsAlive), device_changed,
             "listening for device loss"},
            {kAudioObjectSystemObject, global_address(kAudioHardwarePropertyDevices),
             device_changed, "listening for device list changes"},
            {device_, global_address(kAudioDevicePropertyNominalSampleRate), format_changed,
             "listening for sample rate changes"},
            {device_,
             {kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput,
              kAudioObjectPropertyElementMain},
             format_changed,
             "listening for stream format changes"},
            // A device chosen by name stays chosen whatever the default becomes.
            {follows_default_ ? kAudioObjectSystemObject : kAudioObjectUnknown,
             global_address(kAudioHardwarePropertyDefaultInputDevice), device_changed,
             "listening for default input changes"},
        }};
        for (Listener& listener : listeners_) {
            if (listener.object == kAudioObjectUnknown) continue;
            const OSStatus status = AudioObjectAddPropertyListenerBlock(
                listener.object, &listener.address, listener_queue_, listener.block);
            if (auto failed = check(status, listener.step)) return std::unexpected(*failed);
            listener.added = true;
        }
        // A change between the format's reading and the listeners' start fired no listener.
        dispatch_block_t look_once = ^{
          self->check_format();
        };
        dispatch_async(listener_queue_, look_once);
        return {};
    }

    void remove_listeners() {
        for (Listener& listener : listeners_) {
            if (!listener.added) continue;
            AudioObjectRemovePropertyListenerBlock(listener.object, &listener.address,
                                                   listener_queue_, listener.block);
        }
        if (listener_queue_ != nullptr) {
            // Returns once a listener in flight has finished; none starts after the removal.
            dispatch_block_t nothing = ^{
            };
            dispatch_sync(listener_queue_, nothing);
        }
    }

    const AudioDeviceID device_;
    const bool follows_default_;
    const std::uint32_t latency_frames_;  // the device's and its stream's, beyond the stamps
    const std::shared_ptr<coreaudio::InputWatchHub> hub_;  // may be null
    coreaudio::InputWatchHub::Registration on_hub_;
    double opened_rate_ = 0.0;  // the client format's, written before the listeners are added
    // Idle sleep would stop capture; released with the stream.
    PowerAssertion awake_;
    AudioComponentInstance unit_ = nullptr;
    bool initialized_ = false;
    bool running_ = false;

    // Render state, touched only on the I/O thread once the unit runs.
    UInt32 capacity_frames_ = 0;
    UInt32 bytes_per_frame_ = 0;
    UInt32 bytes_per_sample_ = 1;
    HostTimebase timebase_;  // unknown: every cycle is placed by its arrival
    std::vector<std::byte> storage_;
    ::AudioBufferList buffers_{};
    RawDataCallback data_;

    // Error reporting; the layer never runs two error callbacks at once.
    ErrorCallback error_;
    std::mutex error_mutex_;
    std::atomic<bool> lost_reported_{false};
    std::atomic<bool> format_reported_{false};
    std::atomic<OSStatus> last_render_status_{noErr};

    dispatch_queue_t listener_queue_ = nullptr;
    coreaudio::DeviceFormat opened_format_;  // written before the listeners are added
    std::array<Listener, 5> listeners_{};
};

}  // namespace

std::expected<std::unique_ptr<InputStream>, std::string> open_auhal_input(
    std::uint32_t device, bool follows_default, const coreaudio::StreamDescription& client,
    std::uint32_t latency_frames, std::shared_ptr<coreaudio::InputWatchHub> hub,
    RawDataCallback data, ErrorCallback error) {
    static_assert(sizeof(AudioDeviceID) == sizeof(std::uint32_t));
    auto stream = std::make_unique<AuhalInputStream>(
        device, follows_default, latency_frames, std::move(hub), std::move(data), std::move(error));
    // On failure the destructor undoes what was set up so far.
    if (auto opened = stream->open(client); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<InputStream>(std::move(stream));
}

}  // namespace capture::platform::macos
