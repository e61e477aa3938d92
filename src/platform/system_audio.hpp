#pragma once

// System-audio layer: a backend that captures everything the machine plays and hands each
// delivery to an AudioSink (the capture library's AudioHandler).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio_input.hpp"

namespace capture::platform {

// The one format every backend delivers: 48 kHz, two channels, 32-bit float samples, whole
// frames only. A backend asks its platform for it, or converts to it before the sink.
struct SystemAudioFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    friend bool operator==(const SystemAudioFormat&, const SystemAudioFormat&) = default;
};
inline constexpr SystemAudioFormat kSystemAudioFormat{48000, 2};

struct AudioBuffer {
    std::uint32_t channels = 0;  // interleaved channels in this buffer
    std::uint32_t byte_size = 0;
    const void* data = nullptr;  // 32-bit floats
};

// How a delivery's buffers hold the channels.
enum class ChannelLayout {
    Interleaved,  // each buffer holds whole frames, in order
    Planar,       // one buffer per channel, all of the same length
};

// One delivery of system audio, valid until the sink returns. A delivery without buffers says
// that the platform delivered something whose samples could not be read: the stream is alive.
struct SystemAudioDelivery {
    std::span<const AudioBuffer> buffers;
    ChannelLayout layout = ChannelLayout::Interleaved;
    SystemAudioFormat format = kSystemAudioFormat;
};

// Receiver of a stream's deliveries.
class AudioSink {
  public:
    virtual ~AudioSink() = default;
    // The backend's delivery thread, one call at a time, never after the stream's release has
    // returned. Real-time: nothing in it may allocate, take a lock shared with another thread,
    // do I/O or wait.
    virtual void on_output(const SystemAudioDelivery& delivery) = 0;
};

// A started system-audio stream. Releasing it ends capture; after the destructor returns the
// sink has been destroyed and is never called again. A stream stopped by the system reports
// itself with one line on standard error (from a thread of the backend's) and stays held.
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
