#include "platform/macos/coreaudio_host.hpp"

#import <AVFoundation/AVFoundation.h>
#include <CoreAudio/CoreAudio.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/device_errors.hpp"
#include "platform/macos/auhal_input_stream.hpp"
#include "platform/macos/coreaudio_devices.hpp"
#include "platform/macos/portable/completion.hpp"
#include "platform/macos/portable/coreaudio_format.hpp"
#include "platform/macos/portable/mic_access.hpp"

namespace capture::platform::macos {
namespace {

using coreaudio::device_error_text;
using coreaudio::Operation;
using coreaudio::StreamDescription;

// The portable constants are CoreAudio's own.
static_assert(coreaudio::kFormatLinearPCM == kAudioFormatLinearPCM);
static_assert(coreaudio::kFlagIsFloat == kAudioFormatFlagIsFloat);
static_assert(coreaudio::kFlagIsBigEndian == kAudioFormatFlagIsBigEndian);
static_assert(coreaudio::kFlagIsSignedInteger == kAudioFormatFlagIsSignedInteger);
static_assert(coreaudio::kFlagIsPacked == kAudioFormatFlagIsPacked);
static_assert(coreaudio::kFlagIsNonInterleaved == kAudioFormatFlagIsNonInterleaved);
static_assert(coreaudio::kStatusBadDevice == kAudioHardwareBadDeviceError);
static_assert(coreaudio::kStatusBadObject == kAudioHardwareBadObjectError);
static_assert(coreaudio::kStatusBadStream == kAudioHardwareBadStreamError);
static_assert(coreaudio::kStatusUnsupportedFormat == kAudioDeviceUnsupportedFormatError);

AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope) {
    return {selector, scope, kAudioObjectPropertyElementMain};
}

template <class T>
OSStatus read_property(AudioObjectID object, const AudioObjectPropertyAddress& where, T& value) {
    UInt32 size = sizeof(T);
    return AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &value);
}

// A property of variable size, as raw bytes in storage aligned for any CoreAudio struct.
OSStatus read_variable_property(AudioObjectID object, const AudioObjectPropertyAddress& where,
                                std::vector<std::max_align_t>& storage, UInt32& size) {
    size = 0;
    OSStatus status = AudioObjectGetPropertyDataSize(object, &where, 0, nullptr, &size);
    if (status != noErr) return status;
    storage.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
    return AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, storage.data());
}

StreamDescription from_asbd(const AudioStreamBasicDescription& asbd) {
    return {asbd.mSampleRate,       asbd.mFormatID,        asbd.mFormatFlags,
            asbd.mBytesPerPacket,   asbd.mFramesPerPacket, asbd.mBytesPerFrame,
            asbd.mChannelsPerFrame, asbd.mBitsPerChannel};
}

MicAccess current_mic_access() {
    switch ([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]) {
        case AVAuthorizationStatusAuthorized:
            return MicAccess::Authorized;
        case AVAuthorizationStatusDenied:
            return MicAccess::Denied;
        case AVAuthorizationStatusRestricted:
            return MicAccess::Restricted;
        case AVAuthorizationStatusNotDetermined:
            return MicAccess::NotDetermined;
    }
    return MicAccess::NotDetermined;
}

// Without access CoreAudio delivers silence and no error, so the start fails instead. When
// nobody has been asked yet, the system asks now and the start waits, bounded, for the answer.
std::optional<std::string> check_mic_access() {
    @autoreleasepool {
        MicAccess access = current_mic_access();
        if (access == MicAccess::NotDetermined) {
            auto answer = Completion<bool>::make();
            [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                                     completionHandler:^(BOOL granted) {
                                       answer->complete(granted == YES);
                                     }];
            const auto granted = answer->wait_for(kMicAccessAnswerTimeout);
            if (!granted) return mic_access_timeout_error();
            access = *granted ? MicAccess::Authorized : MicAccess::Denied;
        }
        return mic_access_error(access);
    }
}

// What the device's input side delivers: its first input stream's format, the channel count of
// all its input streams together (the unit interleaves them), and the frames of latency between
// the sound at the device and the HAL's time stamps (the device's input side and its first
// stream's together).
struct DeviceInput {
    double nominal_rate = 0.0;
    StreamDescription format;
    std::uint32_t channels = 0;
    std::uint32_t latency_frames = 0;
};

// The device's input latency and its stream's; one that cannot be read counts as none, which
// only places the microphone that much later.
std::uint32_t read_input_latency(AudioDeviceID device, AudioStreamID stream) {
    UInt32 device_latency = 0;
    if (read_property(device, address(kAudioDevicePropertyLatency, kAudioObjectPropertyScopeInput),
                      device_latency) != noErr) {
        device_latency = 0;
    }
    UInt32 stream_latency = 0;
    if (read_property(stream, address(kAudioStreamPropertyLatency, kAudioObjectPropertyScopeGlobal),
                      stream_latency) != noErr) {
        stream_latency = 0;
    }
    return device_latency + stream_latency;
}

std::expected<DeviceInput, std::string> read_device_input(AudioDeviceID device) {
    constexpr Operation kRead = Operation::Configuration;
    DeviceInput input;
    OSStatus status = read_property(
        device, address(kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal),
        input.nominal_rate);
    if (status != noErr) {
        return std::unexpected(device_error_text(kRead, status, "reading the nominal sample rate"));
    }

    std::vector<std::max_align_t> storage;
    UInt32 size = 0;
    status = read_variable_property(
        device, address(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput), storage,
        size);
    if (status != noErr) {
        return std::unexpected(device_error_text(kRead, status, "listing the input streams"));
    }
    if (size < sizeof(AudioStreamID)) {
        return std::unexpected(std::string(device_errors::kStreamTypeNotSupported));
    }
    AudioStreamID first_stream = 0;
    std::memcpy(&first_stream, storage.data(), sizeof first_stream);

    AudioStreamBasicDescription format{};
    status = read_property(
        first_stream, address(kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal),
        format);
    if (status != noErr) {
        return std::unexpected(device_error_text(kRead, status, "reading the input stream format"));
    }
    input.format = from_asbd(format);
    input.latency_frames = read_input_latency(device, first_stream);

    status = read_variable_property(
        device, address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput),
        storage, size);
    if (status != noErr) {
        return std::unexpected(device_error_text(kRead, status, "reading the input channels"));
    }
    const auto* layout = reinterpret_cast<const ::AudioBufferList*>(storage.data());
    for (UInt32 i = 0; i < layout->mNumberBuffers; ++i) {
        input.channels += layout->mBuffers[i].mNumberChannels;
    }
    return input;
}

class CoreAudioDevice final : public InputDevice {
  public:
    // `follows_default`: the device was asked for as the system's default input, and its streams
    // say so when the default moves to another device while nobody watches it on `hub`.
    CoreAudioDevice(AudioDeviceID device, bool follows_default,
                    std::shared_ptr<coreaudio::InputWatchHub> hub)
        : device_(device), follows_default_(follows_default), hub_(std::move(hub)) {}

    std::expected<InputConfig, std::string> default_input_config() override {
        auto input = read_device_input(device_);
        if (!input) return std::unexpected(input.error());
        auto format = coreaudio::sample_format_of(input->format);
        if (!format) return std::unexpected(std::string(device_errors::kStreamTypeNotSupported));
        InputConfig config;
        config.sample_rate = coreaudio::rate_hz(input->nominal_rate);
        config.channels = static_cast<std::uint16_t>(
            std::min<std::uint32_t>(input->channels, std::numeric_limits<std::uint16_t>::max()));
        config.format = *format;
        return config;
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_f32(
        const StreamConfig& config, DataCallback<float> data, ErrorCallback error) override {
        return build(SampleFormat::F32, config, typed(std::move(data)), std::move(error));
    }
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_i16(
        const StreamConfig& config, DataCallback<std::int16_t> data, ErrorCallback error) override {
        return build(SampleFormat::I16, config, typed(std::move(data)), std::move(error));
    }
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_u16(
        const StreamConfig& config, DataCallback<std::uint16_t> data,
        ErrorCallback error) override {
        return build(SampleFormat::U16, config, typed(std::move(data)), std::move(error));
    }

  private:
    template <class Sample>
    static RawDataCallback typed(DataCallback<Sample> data) {
        return [data = std::move(data)](const void* samples, std::size_t count,
                                        const DeliveryTimeInfo& timing) {
            data(std::span<const Sample>(static_cast<const Sample*>(samples), count), timing);
        };
    }

    // The stream is built only in the device's own format: nothing is converted.
    std::expected<std::unique_ptr<InputStream>, std::string> build(SampleFormat format,
                                                                   const StreamConfig& config,
                                                                   RawDataCallback data,
                                                                   ErrorCallback error) {
        if (auto refused = check_mic_access()) return std::unexpected(*refused);
        auto input = read_device_input(device_);
        if (!input) return std::unexpected(input.error());
        const bool same = coreaudio::sample_format_of(input->format) == format &&
                          coreaudio::rate_hz(input->nominal_rate) == config.sample_rate &&
                          input->channels == config.channels && config.channels > 0;
        if (!same) return std::unexpected(std::string(device_errors::kStreamConfigNotSupported));
        const auto client =
            coreaudio::interleaved_client_format(format, input->nominal_rate, config.channels);
        return open_auhal_input(device_, follows_default_, client, input->latency_frames, hub_,
                                std::move(data), std::move(error));
    }

    const AudioDeviceID device_;
    const bool follows_default_;
    const std::shared_ptr<coreaudio::InputWatchHub> hub_;
};

// The system's default input device and device list listeners; removed, and their queue
// drained, on release, so the change function never runs after it.
class DefaultInputWatch final : public Subscription {
  public:
    DefaultInputWatch(std::shared_ptr<coreaudio::InputWatchHub> hub, std::function<void()> changed)
        : hub_(std::move(hub)), changed_(std::move(changed)) {}

    bool add() {
        queue_ = dispatch_queue_create("capture.coreaudio.default-input", DISPATCH_QUEUE_SERIAL);
        // The block holds a plain pointer: the destructor removes it and drains the queue first.
        DefaultInputWatch* self = this;
        listener_ = ^(UInt32, const AudioObjectPropertyAddress*) {
          // A device that went away is reported lost before the change is told, so a default
          // that moved because its device went is taken for a loss, not for a switch.
          self->hub_->check_streams();
          self->changed_();
        };
        // The list too: a device chosen by name that comes back is worth trying at once.
        for (std::size_t i = 0; i < kWatched.size(); ++i) {
            const AudioObjectPropertyAddress where =
                address(kWatched[i], kAudioObjectPropertyScopeGlobal);
            added_[i] = AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &where,
                                                            queue_, listener_) == noErr;
            // Without the default's listener nobody follows the default here.
            if (i == 0 && !added_[i]) return false;
        }
        watching_ = hub_->add_watcher();
        return true;
    }

    ~DefaultInputWatch() override {
        for (std::size_t i = 0; i < kWatched.size(); ++i) {
            if (!added_[i]) continue;
            const AudioObjectPropertyAddress where =
                address(kWatched[i], kAudioObjectPropertyScopeGlobal);
            AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &where, queue_,
                                                   listener_);
        }
        if (queue_ != nullptr) {
            dispatch_block_t nothing = ^{
            };
            dispatch_sync(queue_, nothing);
        }
        // Only now may a stream opened as the default report the default's move again.
        watching_.reset();
    }

  private:
    static constexpr std::array<AudioObjectPropertySelector, 2> kWatched = {
        kAudioHardwarePropertyDefaultInputDevice, kAudioHardwarePropertyDevices};

    const std::shared_ptr<coreaudio::InputWatchHub> hub_;
    std::function<void()> changed_;
    dispatch_queue_t queue_ = nullptr;
    AudioObjectPropertyListenerBlock listener_ = nullptr;
    std::array<bool, kWatched.size()> added_{};
    coreaudio::InputWatchHub::Watching watching_;
};

}  // namespace

std::unique_ptr<Subscription> CoreAudioHost::watch_default_input(std::function<void()> changed) {
    auto watch = std::make_unique<DefaultInputWatch>(hub_, std::move(changed));
    if (!watch->add()) return nullptr;
    return watch;
}

std::unique_ptr<InputDevice> CoreAudioHost::default_input_device() {
    AudioDeviceID device = kAudioObjectUnknown;
    const OSStatus status = read_property(
        kAudioObjectSystemObject,
        address(kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal), device);
    if (status != noErr || device == kAudioObjectUnknown) return nullptr;
    return std::make_unique<CoreAudioDevice>(device, true, hub_);
}

std::expected<std::vector<DeviceInfo>, std::string> CoreAudioHost::input_devices() {
    return listed_hal_devices(coreaudio::Side::Input);
}

std::unique_ptr<InputDevice> CoreAudioHost::input_device(const std::string& name) {
    const auto device = hal_input_device(name);
    if (!device) return nullptr;
    return std::make_unique<CoreAudioDevice>(*device, false, hub_);
}

}  // namespace capture::platform::macos
