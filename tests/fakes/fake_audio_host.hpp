#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "fakes/event_log.hpp"
#include "platform/audio_input.hpp"

namespace capture::fakes {

// What the fake device layer answers; set before the source starts.
struct FakeMicScript {
    bool has_device = true;
    std::optional<std::string> config_error;
    platform::InputConfig config{48000, 1, platform::SampleFormat::F32};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    // The device's name; listed (as the default) only when `listed`.
    std::string name = "fake-mic";
    bool listed = false;
    // The device monitors an output, as a server with no microphone names as its default
    // source: the layer offers it neither as the default nor in its list, but opens it by name.
    bool is_monitor = false;
    // Run once the stream plays (outside the layer's locks): the world moving on meanwhile.
    std::function<void()> on_play;
};

struct FakeMicState;

// Scripted audio input device layer. The test drives the most recently built stream: blocks and
// stream errors are handed to its callbacks on demand, from any thread. Releasing the stream
// waits for a running callback, then destroys both callbacks; later deliveries find no stream.
// An older stream still open (a new one built before it was released) gets nothing more, and its
// release leaves the newest alone.
class FakeAudioHost final : public platform::AudioHost {
  public:
    explicit FakeAudioHost(std::shared_ptr<EventLog> log = std::make_shared<EventLog>());
    ~FakeAudioHost() override;

    FakeMicScript script;

    std::string_view short_name() const override { return "fake"; }
    std::unique_ptr<platform::InputDevice> default_input_device() override;
    std::expected<std::vector<platform::DeviceInfo>, std::string> input_devices() override;
    std::unique_ptr<platform::InputDevice> input_device(const std::string& name) override;
    std::unique_ptr<platform::Subscription> watch_default_input(
        std::function<void()> changed) override;

    // Replaces the script while a stream may be opened on another thread.
    void set_script(FakeMicScript next);
    // Tells the watcher of the default input, if any, that it changed; false without one.
    bool change_default();

    // Hands one interleaved block, with the timing a backend would give it, to the live stream's
    // data callback; false when there is no live stream of that sample type.
    bool deliver(std::span<const float> block, const platform::DeliveryTimeInfo& timing = {});
    bool deliver(std::span<const std::int16_t> block,
                 const platform::DeliveryTimeInfo& timing = {});
    bool deliver(std::span<const std::uint16_t> block,
                 const platform::DeliveryTimeInfo& timing = {});
    // Reports a stream error to the live stream's error callback; false without a live stream.
    bool raise_error(const std::string& text);
    // What server_gone() answers from now on.
    void set_server_gone(bool gone) { server_gone_.store(gone); }
    bool server_gone() override { return server_gone_.load(); }

    bool stream_alive() const;
    bool stream_playing() const;
    // The configuration and sample type of the last build request, successful or not.
    std::optional<platform::StreamConfig> requested_config() const;
    std::optional<platform::SampleFormat> requested_format() const;

    const std::shared_ptr<EventLog>& log() const { return log_; }

  private:
    std::shared_ptr<EventLog> log_;
    std::shared_ptr<FakeMicState> state_;
    std::atomic<bool> server_gone_{false};
};

}  // namespace capture::fakes
