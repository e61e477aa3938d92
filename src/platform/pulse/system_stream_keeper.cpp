#include "platform/pulse/system_stream_keeper.hpp"

#include <algorithm>
#include <utility>

#include "platform/pulse/server_queries.hpp"
#include "platform/stream_change_text.hpp"
#include "util/console.hpp"

namespace capture::platform::pulse {

namespace {

KeeperSteps::Setup steps_setup(const SystemStreamKeeper::Setup& setup) {
    return {setup.chosen_sink, setup.sink, setup.follow_default, setup.reconnect};
}

}  // namespace

RecordStreamSetup monitor_stream_setup(std::string monitor, AudioSink* target, bool corked) {
    RecordStreamSetup setup;
    setup.stream_name = "system audio";
    setup.sample_spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, kSystemAudioFormat.sample_rate,
                                       static_cast<std::uint8_t>(kSystemAudioFormat.channels)};
    setup.device = std::move(monitor);
    setup.start_corked = corked;
    // One fragment of the monitor: whole interleaved frames in the contract's format.
    setup.on_frames = [target](std::span<const std::byte> frames, const DeliveryTimeInfo& timing) {
        const AudioBuffer buffer{kSystemAudioFormat.channels,
                                 static_cast<std::uint32_t>(frames.size()), frames.data()};
        target->on_output(SystemAudioDelivery{std::span(&buffer, 1), ChannelLayout::Interleaved,
                                              kSystemAudioFormat},
                          timing);
    };
    setup.on_failure = [](int error) {
        print_line("pulse system-audio stream error: " + error_text(error));
    };
    return setup;
}

SystemStreamKeeper::SystemStreamKeeper(Setup setup)
    : setup_(std::move(setup)), steps_(steps_setup(setup_), Clock::now()) {}

std::expected<std::unique_ptr<SystemStreamKeeper>, int> SystemStreamKeeper::start(Setup setup) {
    std::unique_ptr<SystemStreamKeeper> self(new SystemStreamKeeper(std::move(setup)));
    auto stream = self->open(self->setup_.connection, self->setup_.monitor, false);
    if (!stream) return std::unexpected(stream.error());
    self->stream_ = std::move(*stream);
    // A stall is timed from the first stream's open.
    self->steps_ = KeeperSteps(steps_setup(self->setup_), Clock::now());
    self->connection_ = self->setup_.connection;
    // Without server events the stream stays on the sink it started with, as it would anyway.
    if (self->setup_.follow_default || self->setup_.reconnect) self->listen(self->connection_);
    self->thread_ = std::thread([raw = self.get()] { raw->run(); });
    return self;
}

SystemStreamKeeper::~SystemStreamKeeper() {
    signals_->stop();
    if (thread_.joinable()) thread_.join();
    if (listener_) {
        MainloopLock lock(*connection_);
        connection_->remove_server_listener(*listener_);
    }
    stream_.reset();
}

std::expected<std::unique_ptr<RecordStream>, int> SystemStreamKeeper::open(
    std::shared_ptr<Connection> connection, const std::string& monitor, bool corked) {
    RecordStreamSetup setup = monitor_stream_setup(monitor, setup_.target, corked);
    const std::uint64_t generation = ++generation_;
    auto deliver = std::move(setup.on_frames);
    // Each delivery names its stream, so the library tells the new stream from its first
    // delivery on: it can deliver as soon as it is uncorked, before the change is reported.
    // An old stream kept until the new one delivers (attempt()) is heard no more from then on.
    setup.on_frames = [deliver = std::move(deliver), signals = signals_, gate = gate_, generation](
                          std::span<const std::byte> frames, const DeliveryTimeInfo& timing) {
        signals->delivered(Clock::now());
        if (!gate->pass(generation)) return;
        DeliveryTimeInfo counted = timing;
        counted.stream = generation;
        deliver(frames, counted);
    };
    auto print_failure = std::move(setup.on_failure);
    setup.on_failure = [print_failure = std::move(print_failure), signals = signals_,
                        generation](int error) {
        print_failure(error);
        signals->failed(generation);
    };
    return RecordStream::open(std::move(connection), std::move(setup));
}

void SystemStreamKeeper::listen(std::shared_ptr<Connection> connection) {
    if (listener_ && connection_) {
        MainloopLock lock(*connection_);
        connection_->remove_server_listener(*listener_);
    }
    listener_.reset();
    connection_ = std::move(connection);
    MainloopLock lock(*connection_);
    // Main loop's thread: only note the change; the keeper's thread does the work.
    listener_ = connection_->add_server_listener([signals = signals_] { signals->changed(); });
}

void SystemStreamKeeper::report(StreamChange why) {
    const std::string text = stream_change_text("pulse", steps_.sink(), why);
    if (setup_.on_change) {
        setup_.on_change(steps_.sink(), why, text);
    } else {
        print_line(text);
    }
}

void SystemStreamKeeper::run() {
    signals_->run(steps_, [this](std::optional<std::uint64_t> failed, bool changed) {
        step(failed == generation_, changed);
    });
}

void SystemStreamKeeper::step(bool failed, bool changed) {
    KeeperSteps::Wake wake;
    wake.stream_open = stream_ != nullptr;
    wake.failed = failed;
    wake.changed = changed;
    wake.last_delivery = signals_->last_delivery();
    {
        MainloopLock loop_lock(*connection_);
        wake.server_gone = pa_context_get_state(connection_->context()) != PA_CONTEXT_READY;
        if (!wake.server_gone && steps_.asks_default(changed)) {
            auto defaults = query_server_defaults(*connection_);
            if (defaults) wake.default_sink = std::move(defaults->default_sink);
        }
    }
    const auto actions = steps_.step(Clock::now(), wake);
    if (actions.lost && setup_.on_lost) setup_.on_lost();
    // A move keeps the old stream until the new one records (attempt()).
    if (actions.close) stream_.reset();
    if (steps_.due(Clock::now())) attempt(Clock::now());
}

void SystemStreamKeeper::attempt(Clock::time_point now) {
    auto connection = Connection::shared();
    if (!connection) {
        steps_.failed(now);
        return;
    }
    if (*connection != connection_) {
        listen(*connection);
        steps_.reconnected();
    }
    std::string sink;
    std::string monitor;
    {
        MainloopLock lock(**connection);
        std::string default_now;
        if (auto defaults = query_server_defaults(**connection)) {
            default_now = std::move(defaults->default_sink);
        }
        sink = steps_.target(default_now);
        if (!sink.empty()) {
            auto found = query_sink_monitor(**connection, sink);
            if (found) monitor = found->empty() ? sink + ".monitor" : *found;
        }
    }
    if (monitor.empty()) {
        steps_.failed(now);
        return;
    }
    if (setup_.on_reopening) setup_.on_reopening(steps_.why());
    auto next = open(*connection, monitor, true);
    if (!next) {
        steps_.failed(now);
        return;
    }
    // Make before break: a stream that still works (the old default's) records until the new
    // one has delivered, since what its device captured after its last fragment goes with it
    // (on PipeWire's pulse server, fragments of 40 ms at its graph's cycle ends: a 42-44 ms gap
    // at every output switch when it went first). The overlap is left out where the new stream
    // is placed.
    std::unique_ptr<RecordStream> old = std::move(stream_);
    stream_ = std::move(*next);
    if (!stream_->uncork()) {
        stream_.reset();
        steps_.failed(now);
        return;
    }
    if (old) gate_->await(generation_, kOverlapAtMost);
    old.reset();
    report(steps_.opened(Clock::now(), std::move(sink)));
}

}  // namespace capture::platform::pulse
