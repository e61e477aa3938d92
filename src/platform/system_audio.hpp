#pragma once

// System-audio layer: what the system-audio source needs of a platform: a backend that
// captures everything the machine plays (or one chosen output) and hands each delivery to an
// AudioSink (the capture library's AudioHandler). Backends live in pulse/ (Linux), macos/
// (Apple) and windows/; tests use a scripted fake.
//
// Written as the audio input device layer (audio_input.hpp) is: a stream owns the sink it is
// started with, and releasing it destroys the sink; each callback says on which thread it runs
// and what it must not do there; every delivery comes with its DeliveryTimeInfo.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio_input.hpp"
#include "platform/delivery_time_info.hpp"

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
    // A stream's delivery, and what the backend knows of its timing.
    // Thread: the backend's delivery thread (PulseAudio's main-loop thread, WASAPI's capture
    // thread, ScreenCaptureKit's output queue), one call at a time, never after the stream's
    // release has returned. Real-time: it must not allocate, take a lock shared with another
    // thread, do I/O or wait.
    virtual void on_output(const SystemAudioDelivery& delivery, const DeliveryTimeInfo& timing) = 0;
};

// A started system-audio stream; it owns the sink from the start on. Releasing it ends capture;
// after the destructor returns the sink has been destroyed and is never called again. A stream
// stopped by the system reports itself with one line on standard error (from a thread of the
// backend's) and stays held.
class SystemAudioStream {
  public:
    virtual ~SystemAudioStream() = default;
};

// Why a stream moved to another output or was opened again.
enum class StreamChange {
    default_changed,   // the default output changed: the stream records the new one
    stream_failed,     // the stream failed, and records again
    stalled,           // the stream stopped delivering while open, and records again
    server_restarted,  // the sound server went away and came back
};

// How a stream of what the machine plays is kept going.
struct FollowOptions {
    // Move with the default output (not from an output the caller chose). Off, the stream
    // stays where it started.
    bool follow = true;
    // Open the stream again, with a backoff, after it failed, stopped delivering, or its server
    // went away and came back.
    bool reconnect = false;
    using Changed =
        std::function<void(const std::string& device, StreamChange why, const std::string& text)>;
    // After each change: the output now recorded, why, and one line for a person.
    // Thread: one of the backend's. It must not wait for the stream's release. Null: the
    // backend prints the line on standard error itself.
    Changed on_change;
    // Just before a new stream opens, so a gap's cause can be noted before the first delivery
    // after it. Thread: on_change's. It must not wait for the stream's release. May be null.
    std::function<void(StreamChange why)> on_reopening;
    // When the stream failed and, without `reconnect`, nothing opens it again: the silence from
    // there to the end is the output's. Thread: one of the backend's. It must not wait for the
    // stream's release. May be null.
    std::function<void()> on_lost;
    // Set by the recorder (capture and the library), never by capture_test, whose start, stream
    // configuration and texts stay as they are. A backend may then do what only the recorder
    // wants: macOS checks for screen recording access before the first start, leaves this
    // program's own sound out, names the newer stream error codes, and ends the track when the
    // user stops sharing.
    bool recorder = false;
    // With `recorder`: one line for a person, when the stream ended for good by the user's
    // choice (on_lost is told first). Thread: one of the backend's. It must not wait for the
    // stream's release. Null: the backend prints the line itself.
    std::function<void(const std::string& text)> on_ended;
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
    // Whether start_on() records one chosen output; when not, the system audio is everything the
    // machine plays and output_devices() is for information only.
    virtual bool chooses_outputs() const { return false; }
    // Starts capture of what the output listed under `device` plays; an empty name is start().
    virtual std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_on(
        const std::string& device, std::unique_ptr<AudioSink> sink) {
        if (device.empty()) return start(std::move(sink));
        return std::unexpected(
            std::string("this audio layer records everything the machine "
                        "plays; it cannot choose an output"));
    }
    // start_on, kept going as `follow` asks where the backend can (a chosen output is recorded as
    // chosen, never moved to another). A backend that cannot follow records as start_on does.
    virtual std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_following(
        const std::string& device, std::unique_ptr<AudioSink> sink, FollowOptions /*follow*/) {
        return start_on(device, std::move(sink));
    }
};

// A backend that records a chosen output or the default one, followed: start() and start_on()
// are start_following() with nothing to follow.
class OutputChoosingBackend : public SystemAudioBackend {
  public:
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start(
        std::unique_ptr<AudioSink> sink) final {
        return start_on({}, std::move(sink));
    }
    bool chooses_outputs() const final { return true; }
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_on(
        const std::string& device, std::unique_ptr<AudioSink> sink) final {
        return start_following(device, std::move(sink), FollowOptions{});
    }
    std::expected<std::unique_ptr<SystemAudioStream>, std::string> start_following(
        const std::string& device, std::unique_ptr<AudioSink> sink,
        FollowOptions follow) override = 0;
};

}  // namespace capture::platform
