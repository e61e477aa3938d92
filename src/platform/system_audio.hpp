#pragma once

// System-audio layer: a backend that captures everything the machine plays and hands each
// delivery to an AudioSink (the capture library's AudioHandler).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio_input.hpp"

namespace capture::platform {

// ScreenCaptureKit's output type for audio deliveries.
inline constexpr int kOutputTypeAudio = 1;

struct AudioBuffer {
    std::uint32_t channels = 0;  // interleaved channels in this buffer
    std::uint32_t byte_size = 0;
    const void* data = nullptr;  // 32-bit floats
};

// The buffers of one delivery, valid until the sink returns.
struct AudioBufferList {
    std::span<const AudioBuffer> buffers;
    // True when each buffer holds one channel (planar), as ScreenCaptureKit delivers.
    bool non_interleaved = false;
};

// One delivery. Obtaining its buffer list may fail (CoreMedia can refuse).
class SampleBuffer {
  public:
    virtual std::optional<AudioBufferList> audio_buffer_list() = 0;

  protected:
    ~SampleBuffer() = default;
};

// Receiver of a stream's deliveries; called on the backend's delivery thread, never two at once.
class AudioSink {
  public:
    virtual ~AudioSink() = default;
    virtual void on_output(SampleBuffer& buffer, int output_type) = 0;
};

// A started system-audio stream. Releasing it ends capture; after the destructor returns the
// sink has been destroyed and is never called again. A stream stopped by the system reports
// itself with one line on standard error and stays held.
class SystemAudioStream {
  public:
    virtual ~SystemAudioStream() = default;
};

class SystemAudioBackend {
  public:
    virtual ~SystemAudioBackend() = default;
    // Starts capture of the first display's / default output's audio into `sink`. On failure the
    // sink has been destroyed and the text names the failed step.
    virtual std::expected<std::unique_ptr<SystemAudioStream>, std::string> start(
        std::unique_ptr<AudioSink> sink) = 0;
    // Every output whose sound can be captured; an error text when the layer cannot list them.
    virtual std::expected<std::vector<DeviceInfo>, std::string> output_devices() {
        return std::unexpected(std::string("this audio layer cannot list its outputs"));
    }
    // Starts capture of what the output listed under `device` plays; an empty name is start().
    virtual std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_on(
        const std::string& device, std::unique_ptr<AudioSink> sink) {
        if (device.empty()) return start(std::move(sink));
        return std::unexpected(
            std::string("this audio layer records everything the machine "
                        "plays; it cannot choose an output"));
    }
};

}  // namespace capture::platform
