#include "platform/pipewire/system_audio.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "platform/device_choice.hpp"
#include "platform/keeper_signals.hpp"
#include "platform/keeper_steps.hpp"
#include "platform/pipewire/audio_host.hpp"
#include "platform/pipewire/capture_stream.hpp"
#include "platform/pipewire/core.hpp"
#include "platform/stream_change_text.hpp"
#include "util/console.hpp"

namespace capture::platform::pipewire {

namespace {

using Clock = KeeperSteps::Clock;

spa_audio_info_raw system_format() {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kSystemAudioFormat.sample_rate;
    info.channels = kSystemAudioFormat.channels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return info;
}

// The monitor stream of `sink_name` in the contract's format, delivering to `target`.
CaptureStreamSetup monitor_setup(const std::string& sink_name, AudioSink* target, bool inactive) {
    CaptureStreamSetup setup;
    setup.stream_name = "system audio";
    setup.target = sink_name;
    setup.monitor_sink = true;
    setup.format = system_format();
    setup.start_inactive = inactive;
    setup.on_frames = [target](std::span<const std::byte> frames, const DeliveryTimeInfo& timing) {
        const AudioBuffer buffer{kSystemAudioFormat.channels,
                                 static_cast<std::uint32_t>(frames.size()), frames.data()};
        const std::span<const AudioBuffer> buffers =
            frames.empty() ? std::span<const AudioBuffer>() : std::span(&buffer, 1);
        target->on_output(
            SystemAudioDelivery{buffers, ChannelLayout::Interleaved, kSystemAudioFormat}, timing);
    };
    setup.on_failure = [](bool, const std::string& text) {
        print_line("pipewire system-audio stream error: " + text);
    };
    return setup;
}

class Keeper {
  public:
    struct Setup {
        std::shared_ptr<Core> core;
        std::string chosen_sink;  // empty: the default sink, followed
        std::string sink;         // the sink recorded first
        AudioSink* target = nullptr;
        bool follow_default = true;
        bool reconnect = false;
        FollowOptions::Changed on_change;
        std::function<void(StreamChange)> on_reopening;
        std::function<void()> on_lost;
    };

    static std::expected<std::unique_ptr<Keeper>, std::string> start(Setup setup) {
        std::unique_ptr<Keeper> self(new Keeper(std::move(setup)));
        auto stream = self->open(self->setup_.core, self->steps_.sink(), false);
        if (!stream) return std::unexpected(stream.error());
        self->stream_ = std::move(*stream);
        // A stall is timed from the first stream's open.
        self->steps_ = KeeperSteps(self->steps_setup(), Clock::now());
        self->listen(self->setup_.core);
        self->thread_ = std::thread([raw = self.get()] { raw->run(); });
        return self;
    }

    ~Keeper() {
        signals_->stop();
        if (thread_.joinable()) thread_.join();
        unlisten();
        stream_.reset();
    }

  private:
    explicit Keeper(Setup setup) : setup_(std::move(setup)), steps_(steps_setup(), Clock::now()) {}

    [[nodiscard]] KeeperSteps::Setup steps_setup() const {
        return {setup_.chosen_sink, setup_.sink, setup_.follow_default, setup_.reconnect};
    }

    std::expected<std::unique_ptr<CaptureStream>, std::string> open(std::shared_ptr<Core> core,
                                                                    const std::string& sink,
                                                                    bool inactive) {
        CaptureStreamSetup setup = monitor_setup(sink, setup_.target, inactive);
        const std::uint64_t generation = ++generation_;
        // Each delivery names its stream, so the library tells the new stream from its first
        // delivery on: the data thread can deliver before the change is reported.
        setup.on_frames = [deliver = std::move(setup.on_frames), signals = signals_, generation](
                              std::span<const std::byte> frames, const DeliveryTimeInfo& timing) {
            signals->delivered(Clock::now());
            DeliveryTimeInfo counted = timing;
            counted.stream = generation;
            deliver(frames, counted);
        };
        setup.on_failure = [print = std::move(setup.on_failure), signals = signals_, generation](
                               bool gone, const std::string& text) {
            print(gone, text);
            signals->failed(generation);
        };
        return CaptureStream::open(std::move(core), std::move(setup));
    }

    void unlisten() {
        if (!listener_ || !core_) return;
        LoopLock lock(*core_);
        core_->remove_listener(*listener_);
        listener_.reset();
    }

    void listen(std::shared_ptr<Core> core) {
        unlisten();
        core_ = std::move(core);
        LoopLock lock(*core_);
        // Loop's thread: only note the change; the keeper's thread does the work. A lost
        // daemon fails the stream as well, which the stream's own callback reports.
        listener_ = core_->add_listener([signals = signals_] { signals->changed(); });
    }

    void report(StreamChange why) {
        const std::string text = stream_change_text("pipewire", steps_.sink(), why);
        if (setup_.on_change) {
            setup_.on_change(steps_.sink(), why, text);
        } else {
            print_line(text);
        }
    }

    void run() {
        signals_->run(steps_, [this](std::optional<std::uint64_t> failed, bool changed) {
            step(failed == generation_, changed);
        });
    }

    void step(bool failed, bool changed) {
        KeeperSteps::Wake wake;
        wake.stream_open = stream_ != nullptr;
        wake.failed = failed;
        wake.changed = changed;
        wake.last_delivery = signals_->last_delivery();
        if (core_) {
            LoopLock loop_lock(*core_);
            wake.server_gone = core_->lost();
            if (!wake.server_gone && steps_.asks_default(changed)) {
                // A default that is no sink is none.
                const auto node = core_->node_named(core_->default_sink());
                if (node && is_sink_class(node->media_class)) wake.default_sink = node->name;
            }
        }
        const auto actions = steps_.step(Clock::now(), wake);
        if (actions.lost && setup_.on_lost) setup_.on_lost();
        // Released before the new one opens. Kept until the new one delivered, as the pulse
        // keeper does, the keeper now and then never got past releasing it: the new stream was
        // not reported and the track stayed silent from the switch on.
        if (actions.close || actions.move) stream_.reset();
        if (steps_.due(Clock::now())) attempt(Clock::now());
    }

    void attempt(Clock::time_point now) {
        auto core = Core::shared();
        if (!core) {
            steps_.failed(now);
            return;
        }
        if (*core != core_) {
            listen(*core);
            steps_.reconnected();
        }
        std::string sink;
        {
            LoopLock lock(**core);
            sink = steps_.target((*core)->default_sink());
            const auto node = (*core)->node_named(sink);
            if (!node || !is_sink_class(node->media_class)) sink.clear();
        }
        if (sink.empty()) {
            steps_.failed(now);
            return;
        }
        if (setup_.on_reopening) setup_.on_reopening(steps_.why());
        auto next = open(*core, sink, false);
        if (!next) {
            steps_.failed(now);
            return;
        }
        stream_ = std::move(*next);
        report(steps_.opened(Clock::now(), std::move(sink)));
    }

    Setup setup_;
    std::shared_ptr<KeeperSignals> signals_ = std::make_shared<KeeperSignals>();
    // Keeper's thread only, after start().
    KeeperSteps steps_;
    std::shared_ptr<Core> core_;
    std::optional<std::uint64_t> listener_;
    std::unique_ptr<CaptureStream> stream_;
    std::uint64_t generation_ = 0;
    std::thread thread_;
};

class PipeWireSystemAudioStream final : public SystemAudioStream {
  public:
    // Reverse order of release: the keeper (or the plain stream) first, the sink last.
    std::unique_ptr<AudioSink> sink;
    std::unique_ptr<CaptureStream> stream;
    std::unique_ptr<Keeper> keeper;
};

}  // namespace

std::expected<std::vector<DeviceInfo>, std::string> PipeWireSystemAudio::output_devices() {
    auto core = Core::shared();
    if (!core) return std::unexpected(std::move(core.error()));
    LoopLock lock(**core);
    std::vector<DeviceInfo> devices;
    for (const auto& node : (*core)->nodes()) {
        if (!is_sink_class(node.media_class)) continue;
        devices.push_back(
            device_info(node, (*core)->node_format(node.id), node.name == (*core)->default_sink()));
    }
    return devices;
}

std::expected<std::unique_ptr<SystemAudioStream>, std::string> PipeWireSystemAudio::start_following(
    const std::string& wanted, std::unique_ptr<AudioSink> sink, FollowOptions follow) {
    auto core = Core::shared();
    if (!core) return std::unexpected(std::move(core.error()));
    std::string sink_name;
    {
        LoopLock lock(**core);
        if (!wanted.empty()) {
            // Whatever the listing shows of a sink: its node name, or its description.
            std::vector<DeviceInfo> listed;
            for (const auto& node : (*core)->nodes()) {
                if (is_sink_class(node.media_class)) listed.push_back(device_info(node, {}, false));
            }
            const auto chosen = choose_device(listed, wanted);
            if (!chosen) return std::unexpected("No output device named " + wanted);
            sink_name = listed[*chosen].name;
        } else {
            sink_name = (*core)->default_sink();
            const auto node = (*core)->node_named(sink_name);
            if (sink_name.empty() || !node || !is_sink_class(node->media_class))
                return std::unexpected(
                    std::string("No default sink found for system-audio capture"));
        }
    }

    // From here on a chosen sink goes by its node name, whatever of the listing chose it.
    const std::string device = wanted.empty() ? std::string() : sink_name;
    auto result = std::make_unique<PipeWireSystemAudioStream>();
    result->sink = std::move(sink);
    // As on PulseAudio: everything the machine plays goes to the default sink, so the stream
    // moves with it; a sink the caller chose is recorded as chosen.
    const bool follow_default = device.empty() && follow.follow;
    if (!follow_default && !follow.reconnect) {
        CaptureStreamSetup plain = monitor_setup(sink_name, result->sink.get(), false);
        if (follow.on_lost) {
            plain.on_failure = [print = std::move(plain.on_failure),
                                lost = std::move(follow.on_lost)](bool gone,
                                                                  const std::string& text) {
                print(gone, text);
                lost();
            };
        }
        auto stream = CaptureStream::open(*core, std::move(plain));
        if (!stream) return std::unexpected("pw_stream_connect failed: " + stream.error());
        result->stream = std::move(*stream);
        return result;
    }
    Keeper::Setup setup;
    setup.core = *core;
    setup.chosen_sink = device;
    setup.sink = sink_name;
    setup.target = result->sink.get();
    setup.follow_default = follow_default;
    setup.reconnect = follow.reconnect;
    setup.on_change = std::move(follow.on_change);
    setup.on_reopening = std::move(follow.on_reopening);
    setup.on_lost = std::move(follow.on_lost);
    auto keeper = Keeper::start(std::move(setup));
    if (!keeper) return std::unexpected("pw_stream_connect failed: " + keeper.error());
    result->keeper = std::move(*keeper);
    return result;
}

}  // namespace capture::platform::pipewire
