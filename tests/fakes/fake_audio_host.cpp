#include "fakes/fake_audio_host.hpp"

#include <mutex>
#include <utility>

namespace capture::fakes {

using platform::SampleFormat;

struct FakeMicState {
    // Serialises callbacks with each other and with the stream's release.
    mutable std::mutex mutex;
    bool alive = false;
    bool playing = false;
    // The newest stream built; an older one released later leaves it alone.
    std::uint64_t current = 0;
    std::optional<SampleFormat> type;
    platform::DataCallback<float> f32;
    platform::DataCallback<std::int16_t> i16;
    platform::DataCallback<std::uint16_t> u16;
    platform::ErrorCallback error;
    std::optional<platform::StreamConfig> requested_config;
    std::optional<SampleFormat> requested_format;
    // Guards `script` against set_script while a stream opens on another thread.
    std::mutex script_mutex;
    // The default input's watcher; its own lock, so it can run while a stream is released.
    std::mutex watch_mutex;
    std::function<void()> watcher;
};

namespace {

class FakeInputStream final : public platform::InputStream {
  public:
    FakeInputStream(std::shared_ptr<FakeMicState> state, std::shared_ptr<EventLog> log,
                    std::optional<std::string> play_error, std::function<void()> on_play,
                    std::uint64_t id)
        : state_(std::move(state)),
          log_(std::move(log)),
          play_error_(std::move(play_error)),
          on_play_(std::move(on_play)),
          id_(id) {}

    ~FakeInputStream() override {
        platform::DataCallback<float> f32;
        platform::DataCallback<std::int16_t> i16;
        platform::DataCallback<std::uint16_t> u16;
        platform::ErrorCallback error;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->current != id_) {
                log_->record(kMicReleased);
                return;
            }
            state_->alive = false;
            state_->playing = false;
            state_->type.reset();
            f32 = std::move(state_->f32);
            i16 = std::move(state_->i16);
            u16 = std::move(state_->u16);
            error = std::move(state_->error);
            state_->f32 = nullptr;
            state_->i16 = nullptr;
            state_->u16 = nullptr;
            state_->error = nullptr;
        }
        f32 = nullptr;
        i16 = nullptr;
        u16 = nullptr;
        error = nullptr;
        log_->record(kMicReleased);
    }

    std::expected<void, std::string> play() override {
        if (play_error_) return std::unexpected(*play_error_);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->current == id_) state_->playing = true;
        }
        log_->record(kMicPlayed);
        if (on_play_) on_play_();
        return {};
    }

  private:
    std::shared_ptr<FakeMicState> state_;
    std::shared_ptr<EventLog> log_;
    std::optional<std::string> play_error_;
    std::function<void()> on_play_;
    std::uint64_t id_;
};

class FakeInputDevice final : public platform::InputDevice {
  public:
    FakeInputDevice(FakeMicScript script, std::shared_ptr<FakeMicState> state,
                    std::shared_ptr<EventLog> log)
        : script_(std::move(script)), state_(std::move(state)), log_(std::move(log)) {}

    std::expected<platform::InputConfig, std::string> default_input_config() override {
        if (script_.config_error) return std::unexpected(*script_.config_error);
        return script_.config;
    }

    std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream_f32(
        const platform::StreamConfig& config, platform::DataCallback<float> data,
        platform::ErrorCallback error) override {
        return build(
            config, SampleFormat::F32, [&](FakeMicState& s) { s.f32 = std::move(data); },
            std::move(error));
    }
    std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream_i16(
        const platform::StreamConfig& config, platform::DataCallback<std::int16_t> data,
        platform::ErrorCallback error) override {
        return build(
            config, SampleFormat::I16, [&](FakeMicState& s) { s.i16 = std::move(data); },
            std::move(error));
    }
    std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream_u16(
        const platform::StreamConfig& config, platform::DataCallback<std::uint16_t> data,
        platform::ErrorCallback error) override {
        return build(
            config, SampleFormat::U16, [&](FakeMicState& s) { s.u16 = std::move(data); },
            std::move(error));
    }

  private:
    template <class Install>
    std::expected<std::unique_ptr<platform::InputStream>, std::string> build(
        const platform::StreamConfig& config, SampleFormat format, Install install,
        platform::ErrorCallback error) {
        {
            std::lock_guard lock(state_->mutex);
            state_->requested_config = config;
            state_->requested_format = format;
        }
        // On failure the callbacks die with this call, as a real layer would drop them.
        if (script_.build_error) return std::unexpected(*script_.build_error);
        std::uint64_t id = 0;
        // The callbacks a newer stream replaces die outside the lock, as a release's do.
        platform::DataCallback<float> f32;
        platform::DataCallback<std::int16_t> i16;
        platform::DataCallback<std::uint16_t> u16;
        platform::ErrorCallback replaced;
        {
            std::lock_guard lock(state_->mutex);
            f32 = std::move(state_->f32);
            i16 = std::move(state_->i16);
            u16 = std::move(state_->u16);
            replaced = std::move(state_->error);
            state_->f32 = nullptr;
            state_->i16 = nullptr;
            state_->u16 = nullptr;
            install(*state_);
            state_->error = std::move(error);
            state_->type = format;
            state_->alive = true;
            state_->playing = false;
            id = ++state_->current;
        }
        log_->record(kMicBuilt);
        return std::make_unique<FakeInputStream>(state_, log_, script_.play_error, script_.on_play,
                                                 id);
    }

    FakeMicScript script_;
    std::shared_ptr<FakeMicState> state_;
    std::shared_ptr<EventLog> log_;
};

class FakeWatch final : public platform::Subscription {
  public:
    explicit FakeWatch(std::shared_ptr<FakeMicState> state) : state_(std::move(state)) {}
    // Waits for a running watcher before clearing it. The watcher must not destroy its own watch,
    // because change_default() holds this lock while calling it.
    ~FakeWatch() override {
        std::lock_guard lock(state_->watch_mutex);
        state_->watcher = nullptr;
    }

  private:
    std::shared_ptr<FakeMicState> state_;
};

template <class Sample>
bool deliver_to(FakeMicState& state, SampleFormat type,
                platform::DataCallback<Sample> FakeMicState::*member, std::span<const Sample> block,
                const platform::DeliveryTimeInfo& timing) {
    std::lock_guard lock(state.mutex);
    if (!state.alive || state.type != type) return false;
    (state.*member)(block, timing);
    return true;
}

}  // namespace

FakeAudioHost::FakeAudioHost(std::shared_ptr<EventLog> log)
    : log_(std::move(log)), state_(std::make_shared<FakeMicState>()) {}

FakeAudioHost::~FakeAudioHost() = default;

std::unique_ptr<platform::InputDevice> FakeAudioHost::default_input_device() {
    FakeMicScript now;
    {
        std::lock_guard lock(state_->script_mutex);
        now = script;
    }
    if (!now.has_device || now.is_monitor) return nullptr;
    log_->record(kMicDeviceOpened);
    return std::make_unique<FakeInputDevice>(std::move(now), state_, log_);
}

std::expected<std::vector<platform::DeviceInfo>, std::string> FakeAudioHost::input_devices() {
    std::lock_guard lock(state_->script_mutex);
    if (!script.listed) return platform::AudioHost::input_devices();
    std::vector<platform::DeviceInfo> devices;
    if (script.has_device && !script.is_monitor) {
        devices.push_back({script.name,
                           "fake microphone",
                           script.config.sample_rate,
                           script.config.channels,
                           "f32",
                           true,
                           {}});
    }
    return devices;
}

std::unique_ptr<platform::InputDevice> FakeAudioHost::input_device(const std::string& name) {
    {
        std::lock_guard lock(state_->script_mutex);
        if (!script.has_device || script.name != name) return nullptr;
    }
    FakeMicScript now;
    {
        std::lock_guard lock(state_->script_mutex);
        now = script;
    }
    log_->record(kMicDeviceOpened);
    return std::make_unique<FakeInputDevice>(std::move(now), state_, log_);
}

std::unique_ptr<platform::Subscription> FakeAudioHost::watch_default_input(
    std::function<void()> changed) {
    std::lock_guard lock(state_->watch_mutex);
    state_->watcher = std::move(changed);
    return std::make_unique<FakeWatch>(state_);
}

void FakeAudioHost::set_script(FakeMicScript next) {
    std::lock_guard lock(state_->script_mutex);
    script = std::move(next);
}

// The watcher runs under the watch lock alone, so it may release the stream or open a new device
// from inside the call.
bool FakeAudioHost::change_default() {
    std::lock_guard lock(state_->watch_mutex);
    if (!state_->watcher) return false;
    state_->watcher();
    return true;
}

bool FakeAudioHost::deliver(std::span<const float> block,
                            const platform::DeliveryTimeInfo& timing) {
    return deliver_to(*state_, SampleFormat::F32, &FakeMicState::f32, block, timing);
}
bool FakeAudioHost::deliver(std::span<const std::int16_t> block,
                            const platform::DeliveryTimeInfo& timing) {
    return deliver_to(*state_, SampleFormat::I16, &FakeMicState::i16, block, timing);
}
bool FakeAudioHost::deliver(std::span<const std::uint16_t> block,
                            const platform::DeliveryTimeInfo& timing) {
    return deliver_to(*state_, SampleFormat::U16, &FakeMicState::u16, block, timing);
}

// The handler runs under the stream's lock, as data callbacks do, so it must not release the
// stream itself.
bool FakeAudioHost::raise_error(const std::string& text) {
    std::lock_guard lock(state_->mutex);
    if (!state_->alive) return false;
    state_->error(text);
    return true;
}

bool FakeAudioHost::stream_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->alive;
}

bool FakeAudioHost::stream_playing() const {
    std::lock_guard lock(state_->mutex);
    return state_->playing;
}

std::optional<platform::StreamConfig> FakeAudioHost::requested_config() const {
    std::lock_guard lock(state_->mutex);
    return state_->requested_config;
}

std::optional<platform::SampleFormat> FakeAudioHost::requested_format() const {
    std::lock_guard lock(state_->mutex);
    return state_->requested_format;
}

}  // namespace capture::fakes
