#pragma once

// Audio input device layer: what the microphone source needs of a platform, and nothing more.
// Backends live in pulse/ (Linux), macos/ (Apple) and windows/; tests use a scripted fake.
//
// Written as the system-audio layer (system_audio.hpp) is: a stream owns the callbacks it is
// built with, and releasing it destroys them; each callback says on which thread it runs and
// what it must not do there; every delivery comes with its DeliveryTimeInfo.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/delivery_time_info.hpp"

namespace capture::platform {

// The eleven sample formats a device can report.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);

// Bytes of one sample of the format.
constexpr std::size_t sample_bytes(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
            return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
            return 2;
        case SampleFormat::I24:
            return 3;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32:
            return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64:
            return 8;
    }
    return 0;
}

struct InputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

// What a stream is built with: exactly the default configuration's rate and channel count; the
// buffer size is the layer's default.
struct StreamConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

// A stream's deliveries: an interleaved block of exactly the stream's sample type, and what the
// backend knows of its timing.
// Thread: the backend's delivery thread (CoreAudio's I/O thread, PulseAudio's main-loop thread,
// WASAPI's capture thread), for each block it reads, one call at a time, never after the
// stream's release has returned. Real-time: it must not allocate, take a lock shared with another
// thread, do I/O or wait.
template <class Sample>
using DataCallback = std::function<void(std::span<const Sample>, const DeliveryTimeInfo&)>;
// A stream's error, with its display text.
// Thread: one of the backend's, never two calls at once: its delivery thread (CoreAudio, for a
// failing cycle; WASAPI), its device-listener queue (CoreAudio) or its main-loop thread
// (PulseAudio). It is the error path: it may allocate and print, but must not wait for the
// stream's release.
using ErrorCallback = std::function<void(const std::string&)>;

// A built input stream; it owns both callbacks from the build on. Releasing it stops capture
// and frees the device resources; after the destructor returns neither callback runs again and
// both have been destroyed.
class InputStream {
  public:
    virtual ~InputStream() = default;
    // Starts the stream unless it already runs. Error: the play error's display text.
    virtual std::expected<void, std::string> play() = 0;
};

class InputDevice {
  public:
    virtual ~InputDevice() = default;
    // Error: the configuration error's display text.
    virtual std::expected<InputConfig, std::string> default_input_config() = 0;
    // Builds a stream that hands its deliveries to `data` and its errors to `error`. Error: the
    // build error's display text; both callbacks have then been destroyed.
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_f32(
        const StreamConfig& config, DataCallback<float> data, ErrorCallback error) = 0;
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_i16(
        const StreamConfig& config, DataCallback<std::int16_t> data, ErrorCallback error) = 0;
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_u16(
        const StreamConfig& config, DataCallback<std::uint16_t> data, ErrorCallback error) = 0;
};

// One device as a listing shows it.
struct DeviceInfo {
    std::string name;         // what a user passes to choose it
    std::string description;  // the human-readable name
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::string format;  // the backend's own name of the sample format
    bool is_default = false;
    std::string id;  // a unique id that chooses it as well (macOS: its UID); empty where none
};

// A registration with the device layer; releasing it ends it (and waits for a call in progress).
class Subscription {
  public:
    virtual ~Subscription() = default;
};

class AudioHost {
  public:
    virtual ~AudioHost() = default;
    // Short name used in the microphone's error line, e.g. "pulse" or "coreaudio".
    virtual std::string_view short_name() const = 0;
    // The system's default input device, or null when there is none.
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
    // Every input device; an error text when the layer cannot list them.
    virtual std::expected<std::vector<DeviceInfo>, std::string> input_devices() {
        return std::unexpected(std::string("this audio layer cannot list its microphones"));
    }
    // The input device listed under `name`, or null when there is none.
    virtual std::unique_ptr<InputDevice> input_device(const std::string& /*name*/) {
        return nullptr;
    }
    // From now on `changed` is told whenever the system's default input device may have
    // changed; a backend that cannot list its input devices tells it only when the default did
    // change (the caller then moves on every call). The subscription owns `changed`.
    // Thread: one of the backend's. It must not wait for a stream's release.
    // Null when the backend cannot tell (the caller then follows only errors).
    virtual std::unique_ptr<Subscription> watch_default_input(std::function<void()> /*changed*/) {
        return nullptr;
    }
    // True when the layer's connection to its sound server has been lost, so that a stream error
    // now is the server's going away rather than its device's. False where the layer has no
    // server or cannot tell.
    virtual bool server_gone() { return false; }
};

}  // namespace capture::platform
