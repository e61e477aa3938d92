#include "platform/macos/auhal_input_stream.hpp"

#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/CoreAudio.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/device_errors.hpp"
#include "platform/macos/power_assertion.hpp"

namespace capture::platform::macos {
namespace {

using coreaudio::device_error_text;
using coreaudio::Operation;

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

class AuhalInputStream final : public InputStream {
  public:
    AuhalInputStream(AudioDeviceID device, RawDataCallback data, ErrorCallback error)
        : device_(device), data_(std::move(data)), error_(std::move(error)) {}
    AuhalInputStream(const AuhalInputStream&) = delete;
    AuhalInputStream& operator=(const AuhalInputStream&) = delete;

    // Stop the unit, remove every listener and let a listener in flight finish, dispose of the
    // unit; only then do the callbacks go, with the members.
    ~AuhalInputStream() override {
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
        return add_listeners();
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
    // start-up and hands it on; allocates only to report a failure.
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
        self->data_(buffer.mData, buffer.mDataByteSize / self->bytes_per_sample_);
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

    // The listener queue. The device is gone or no longer the default input: reported once.
    void report_device_lost() {
        if (lost_reported_.exchange(true)) return;
        std::lock_guard lock(error_mutex_);
        error_(std::string(device_errors::kDeviceNotAvailable));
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

    bool still_default_input() const {
        AudioDeviceID current = kAudioObjectUnknown;
        UInt32 size = sizeof current;
        const AudioObjectPropertyAddress address =
            global_address(kAudioHardwarePropertyDefaultInputDevice);
        const OSStatus status = AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0,
                                                           nullptr, &size, &current);
        return status == noErr && current == device_;
    }

    std::expected<void, std::string> add_listeners() {
        listener_queue_ =
            dispatch_queue_create("capture.coreaudio.listeners", DISPATCH_QUEUE_SERIAL);
        // The blocks hold a plain pointer: the destructor removes them and drains their queue
        // before this object goes.
        AuhalInputStream* self = this;
        alive_listener_ = ^(UInt32, const AudioObjectPropertyAddress*) {
          if (!self->device_alive()) self->report_device_lost();
        };
        default_listener_ = ^(UInt32, const AudioObjectPropertyAddress*) {
          if (!self->still_default_input()) self->report_device_lost();
        };
        const AudioObjectPropertyAddress alive = global_address(kAudioDevicePropertyDeviceIsAlive);
        OSStatus status =
            AudioObjectAddPropertyListenerBlock(device_, &alive, listener_queue_, alive_listener_);
        if (auto failed = check(status, "listening for device loss"))
            return std::unexpected(*failed);
        alive_added_ = true;
        const AudioObjectPropertyAddress default_input =
            global_address(kAudioHardwarePropertyDefaultInputDevice);
        status = AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &default_input,
                                                     listener_queue_, default_listener_);
        if (auto failed = check(status, "listening for default input changes")) {
            return std::unexpected(*failed);
        }
        default_added_ = true;
        return {};
    }

    void remove_listeners() {
        if (alive_added_) {
            const AudioObjectPropertyAddress alive =
                global_address(kAudioDevicePropertyDeviceIsAlive);
            AudioObjectRemovePropertyListenerBlock(device_, &alive, listener_queue_,
                                                   alive_listener_);
        }
        if (default_added_) {
            const AudioObjectPropertyAddress default_input =
                global_address(kAudioHardwarePropertyDefaultInputDevice);
            AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &default_input,
                                                   listener_queue_, default_listener_);
        }
        if (listener_queue_ != nullptr) {
            // Returns once a listener in flight has finished; none starts after the removal.
            dispatch_block_t nothing = ^{
            };
            dispatch_sync(listener_queue_, nothing);
        }
    }

    const AudioDeviceID device_;
    // Idle sleep would stop capture; released with the stream.
    PowerAssertion awake_;
    AudioComponentInstance unit_ = nullptr;
    bool initialized_ = false;
    bool running_ = false;

    // Render state, touched only on the I/O thread once the unit runs.
    UInt32 capacity_frames_ = 0;
    UInt32 bytes_per_frame_ = 0;
    UInt32 bytes_per_sample_ = 1;
    std::vector<std::byte> storage_;
    ::AudioBufferList buffers_{};
    RawDataCallback data_;

    // Error reporting; the layer never runs two error callbacks at once.
    ErrorCallback error_;
    std::mutex error_mutex_;
    std::atomic<bool> lost_reported_{false};
    std::atomic<OSStatus> last_render_status_{noErr};

    dispatch_queue_t listener_queue_ = nullptr;
    AudioObjectPropertyListenerBlock alive_listener_ = nullptr;
    AudioObjectPropertyListenerBlock default_listener_ = nullptr;
    bool alive_added_ = false;
    bool default_added_ = false;
};

}  // namespace

std::expected<std::unique_ptr<InputStream>, std::string> open_auhal_input(
    std::uint32_t device, const coreaudio::StreamDescription& client, RawDataCallback data,
    ErrorCallback error) {
    static_assert(sizeof(AudioDeviceID) == sizeof(std::uint32_t));
    auto stream = std::make_unique<AuhalInputStream>(device, std::move(data), std::move(error));
    // On failure the destructor undoes what was set up so far.
    if (auto opened = stream->open(client); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<InputStream>(std::move(stream));
}

}  // namespace capture::platform::macos
