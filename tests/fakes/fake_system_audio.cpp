#include "fakes/fake_system_audio.hpp"

#include <functional>
#include <mutex>
#include <utility>

namespace capture::fakes {

struct FakeSystemAudioState {
    // Serialises deliveries with each other and with the stream's release.
    mutable std::mutex mutex;
    std::unique_ptr<platform::AudioSink> sink;
    bool failed = false;  // the live stream delivers no more
    platform::FollowOptions follow;
};

namespace {

class FakeSystemAudioStream final : public platform::SystemAudioStream {
  public:
    FakeSystemAudioStream(std::shared_ptr<FakeSystemAudioState> state,
                          std::shared_ptr<EventLog> log)
        : state_(std::move(state)), log_(std::move(log)) {}

    // The sink is destroyed after the lock is dropped, so its destructor can call stream_alive()
    // without deadlock, and before the event is logged, so the event means it is gone.
    ~FakeSystemAudioStream() override {
        std::unique_ptr<platform::AudioSink> sink;
        {
            std::lock_guard lock(state_->mutex);
            sink = std::move(state_->sink);
        }
        sink.reset();
        log_->record(kSckReleased);
    }

  private:
    std::shared_ptr<FakeSystemAudioState> state_;
    std::shared_ptr<EventLog> log_;
};

}  // namespace

FakeSystemAudio::FakeSystemAudio(std::shared_ptr<EventLog> log)
    : log_(std::move(log)), state_(std::make_shared<FakeSystemAudioState>()) {}

FakeSystemAudio::~FakeSystemAudio() = default;

std::expected<std::unique_ptr<platform::SystemAudioStream>, std::string> FakeSystemAudio::start(
    std::unique_ptr<platform::AudioSink> sink) {
    if (start_error) {
        sink.reset();
        log_->record(kSckStartFailed);
        return std::unexpected(*start_error);
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->sink = std::move(sink);
        state_->failed = false;
    }
    log_->record(kSckStarted);
    return std::make_unique<FakeSystemAudioStream>(state_, log_);
}

std::expected<std::unique_ptr<platform::SystemAudioStream>, std::string>
FakeSystemAudio::start_following(const std::string& device,
                                 std::unique_ptr<platform::AudioSink> sink,
                                 platform::FollowOptions follow) {
    {
        std::lock_guard lock(state_->mutex);
        state_->follow = std::move(follow);
    }
    return start_on(device, std::move(sink));
}

bool FakeSystemAudio::fail_stream() {
    std::function<void()> lost;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->sink || state_->failed) return false;
        state_->failed = true;
        if (!state_->follow.reconnect) lost = state_->follow.on_lost;
    }
    if (lost) lost();
    return true;
}

bool FakeSystemAudio::reopen(platform::StreamChange why, const std::string& device) {
    platform::FollowOptions follow;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->sink) return false;
        state_->failed = false;
        follow = state_->follow;
    }
    if (follow.on_reopening) follow.on_reopening(why);
    if (follow.on_change) follow.on_change(device, why, "fake system audio moved to " + device);
    return true;
}

bool FakeSystemAudio::end_stream(const std::string& text) {
    platform::FollowOptions follow;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->sink || state_->failed) return false;
        state_->failed = true;
        follow = state_->follow;
    }
    if (!follow.recorder) return true;
    if (follow.on_lost) follow.on_lost();
    if (follow.on_ended) follow.on_ended(text);
    return true;
}

bool FakeSystemAudio::started_for_recorder() const {
    std::lock_guard lock(state_->mutex);
    return state_->follow.recorder;
}

bool FakeSystemAudio::deliver(const platform::SystemAudioDelivery& delivery,
                              const platform::DeliveryTimeInfo& timing) {
    std::lock_guard lock(state_->mutex);
    if (!state_->sink || state_->failed) return false;
    state_->sink->on_output(delivery, timing);
    return true;
}

bool FakeSystemAudio::stream_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->sink != nullptr;
}

}  // namespace capture::fakes
