#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fakes/event_log.hpp"
#include "platform/system_audio.hpp"

namespace capture::fakes {

struct FakeSystemAudioState;

// Scripted system-audio backend. A started stream holds the sink; the test hands it deliveries
// on demand, from any thread. Releasing the stream waits for a running delivery, then destroys
// the sink.
class FakeSystemAudio final : public platform::SystemAudioBackend {
  public:
    explicit FakeSystemAudio(std::shared_ptr<EventLog> log = std::make_shared<EventLog>());
    ~FakeSystemAudio() override;

    // When set, start() fails with this text (after destroying the sink).
    std::optional<std::string> start_error;

    std::expected<std::unique_ptr<platform::SystemAudioStream>, std::string> start(
        std::unique_ptr<platform::AudioSink> sink) override;

    // Keeps the follow options' loss callback; starts as start() does.
    std::expected<std::unique_ptr<platform::SystemAudioStream>, std::string> start_following(
        const std::string& device, std::unique_ptr<platform::AudioSink> sink,
        platform::FollowOptions follow) override;

    // The live stream fails: deliveries stop, and without `reconnect` the loss is told as a real
    // backend tells it. False when no stream is live.
    bool fail_stream();
    // The user ends the live stream for good: deliveries stop and, for the recorder's stream, the
    // loss and `text` are told as the macOS backend tells them. False when no stream is live.
    bool end_stream(const std::string& text);
    // The backend opens its stream again, on `device`, as a keeper does: told before the new
    // stream opens, then once it records; deliveries go on into the same sink. False when no
    // stream is live.
    bool reopen(platform::StreamChange why, const std::string& device);
    // Whether the last start_following() was asked for the recorder's stream.
    bool started_for_recorder() const;

    // Hands one delivery, with the timing a backend would give it, to the live stream's sink;
    // false when no stream is live.
    bool deliver(const platform::SystemAudioDelivery& delivery,
                 const platform::DeliveryTimeInfo& timing = {});
    bool stream_alive() const;

    const std::shared_ptr<EventLog>& log() const { return log_; }

  private:
    std::shared_ptr<EventLog> log_;
    std::shared_ptr<FakeSystemAudioState> state_;
};

}  // namespace capture::fakes
