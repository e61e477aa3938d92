#include "platform/macos/coreaudio_devices.hpp"

#include <CoreAudio/CoreAudio.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/macos/portable/coreaudio_format.hpp"

namespace capture::platform::macos {
namespace {

using coreaudio::HalDevice;
using coreaudio::Side;

AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope) {
    return {selector, scope, kAudioObjectPropertyElementMain};
}

AudioObjectPropertyScope scope_of(Side side) {
    return side == Side::Input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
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

std::string utf8(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string bytes(static_cast<std::size_t>(capacity), '\0');
    if (!CFStringGetCString(text, bytes.data(), capacity, kCFStringEncodingUTF8)) return {};
    bytes.resize(std::strlen(bytes.c_str()));
    return bytes;
}

// A string property (the HAL hands over a reference the caller releases); empty when unreadable.
std::string string_property(AudioObjectID object, AudioObjectPropertySelector selector) {
    CFStringRef value = nullptr;
    const OSStatus status =
        read_property(object, address(selector, kAudioObjectPropertyScopeGlobal), value);
    if (status != noErr || value == nullptr) return {};
    std::string text = utf8(value);
    CFRelease(value);
    return text;
}

// The channels of all the device's streams on one side together; 0 when it has none.
std::uint32_t channel_count(AudioDeviceID device, Side side) {
    std::vector<std::max_align_t> storage;
    UInt32 size = 0;
    const OSStatus status = read_variable_property(
        device, address(kAudioDevicePropertyStreamConfiguration, scope_of(side)), storage, size);
    if (status != noErr || size < sizeof(UInt32)) return 0;
    const auto* layout = reinterpret_cast<const ::AudioBufferList*>(storage.data());
    std::uint32_t channels = 0;
    for (UInt32 i = 0; i < layout->mNumberBuffers; ++i) {
        channels += layout->mBuffers[i].mNumberChannels;
    }
    return channels;
}

// The sample format of the device's first stream on one side.
std::optional<SampleFormat> first_stream_format(AudioDeviceID device, Side side) {
    std::vector<std::max_align_t> storage;
    UInt32 size = 0;
    OSStatus status = read_variable_property(
        device, address(kAudioDevicePropertyStreams, scope_of(side)), storage, size);
    if (status != noErr || size < sizeof(AudioStreamID)) return std::nullopt;
    AudioStreamID stream = 0;
    std::memcpy(&stream, storage.data(), sizeof stream);
    AudioStreamBasicDescription format{};
    status = read_property(
        stream, address(kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal),
        format);
    if (status != noErr) return std::nullopt;
    return coreaudio::sample_format_of({format.mSampleRate, format.mFormatID, format.mFormatFlags,
                                        format.mBytesPerPacket, format.mFramesPerPacket,
                                        format.mBytesPerFrame, format.mChannelsPerFrame,
                                        format.mBitsPerChannel});
}

std::expected<std::vector<HalDevice>, std::string> hal_devices() {
    std::vector<std::max_align_t> storage;
    UInt32 size = 0;
    const OSStatus status = read_variable_property(
        kAudioObjectSystemObject,
        address(kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal), storage, size);
    if (status != noErr) {
        return std::unexpected(coreaudio::device_error_text(coreaudio::Operation::Configuration,
                                                            status, "listing the audio devices"));
    }
    std::vector<HalDevice> devices;
    for (std::size_t i = 0; i < size / sizeof(AudioDeviceID); ++i) {
        AudioDeviceID id = kAudioObjectUnknown;
        std::memcpy(&id, reinterpret_cast<const char*>(storage.data()) + i * sizeof id, sizeof id);
        HalDevice device;
        device.id = id;
        device.name = string_property(id, kAudioObjectPropertyName);
        device.uid = string_property(id, kAudioDevicePropertyDeviceUID);
        // A device that vanished meanwhile keeps 0 Hz and is still listed.
        (void)read_property(
            id, address(kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal),
            device.nominal_rate);
        device.input_channels = channel_count(id, Side::Input);
        device.output_channels = channel_count(id, Side::Output);
        if (device.input_channels > 0) device.input_format = first_stream_format(id, Side::Input);
        if (device.output_channels > 0) {
            device.output_format = first_stream_format(id, Side::Output);
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace

std::expected<std::vector<DeviceInfo>, std::string> listed_hal_devices(Side side) {
    auto devices = hal_devices();
    if (!devices) return std::unexpected(std::move(devices.error()));
    AudioDeviceID default_device = kAudioObjectUnknown;
    (void)read_property(kAudioObjectSystemObject,
                        address(side == Side::Input ? kAudioHardwarePropertyDefaultInputDevice
                                                    : kAudioHardwarePropertyDefaultOutputDevice,
                                kAudioObjectPropertyScopeGlobal),
                        default_device);
    return coreaudio::listed_devices(*devices, side, default_device);
}

std::optional<std::uint32_t> hal_input_device(const std::string& wanted) {
    auto devices = hal_devices();
    if (!devices) return std::nullopt;
    return coreaudio::chosen_input_device(*devices, wanted);
}

}  // namespace capture::platform::macos
