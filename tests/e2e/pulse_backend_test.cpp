// The PulseAudio device layer and system-audio backend against a private server, PulseAudio or
// PipeWire (started by pulse_backend.sh, which plays 440 Hz into "speaker").

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_errors.hpp"
#include "platform/pulse/audio_host.hpp"
#include "platform/pulse/connection.hpp"
#include "platform/pulse/system_audio_backend.hpp"

namespace capture::platform::pulse {
namespace {

using namespace std::chrono_literals;

constexpr double kMicHz = 1000.0;

// Runs a pactl command against the test's server; returns its output without the newline.
std::string pactl(const std::string& args) {
    std::string output;
    FILE* pipe = ::popen(("pactl " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

bool on_pipewire() {
    return pactl("info").find("PipeWire") != std::string::npos;
}

// Writes a 1000 Hz tone in a source's own format into the FIFO of a pipe source, paced by the
// FIFO, until stopped or until the source goes away.
class FifoTone {
  public:
    FifoTone(const std::string& path, const std::string& sample_spec) {
        std::istringstream fields(sample_spec);
        std::string format;
        unsigned rate = 0;
        unsigned channels = 0;
        for (std::string field; fields >> field;) {
            const auto eq = field.find('=');
            const std::string key = field.substr(0, eq);
            const std::string value = field.substr(eq + 1);
            if (key == "format") format = value;
            if (key == "rate") rate = static_cast<unsigned>(std::stoul(value));
            if (key == "channels") channels = static_cast<unsigned>(std::stoul(value));
        }
        std::signal(SIGPIPE, SIG_IGN);
        fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd_ >= 0) thread_ = std::thread([=, this] { run(format, rate, channels); });
    }
    ~FifoTone() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    void run(const std::string& format, unsigned rate, unsigned channels) {
        const bool is_float = format.starts_with("float32");
        const bool big_endian = format.ends_with("be");
        const std::size_t width = is_float ? 4 : 2;
        double phase = 0.0;
        std::vector<unsigned char> block;
        while (!stop_) {
            block.clear();
            for (unsigned i = 0; i < rate / 100; ++i) {
                const double x = 0.5 * std::sin(2.0 * std::numbers::pi * phase);
                phase += kMicHz / rate;
                phase -= std::floor(phase);
                std::uint32_t bits = is_float
                                         ? std::bit_cast<std::uint32_t>(static_cast<float>(x))
                                         : static_cast<std::uint16_t>(
                                               static_cast<std::int16_t>(std::lround(x * 32767.0)));
                for (unsigned c = 0; c < channels; ++c) {
                    for (std::size_t b = 0; b < width; ++b) {
                        const std::size_t shift = 8 * (big_endian ? width - 1 - b : b);
                        block.push_back(static_cast<unsigned char>(bits >> shift));
                    }
                }
            }
            std::size_t done = 0;
            while (done < block.size() && !stop_) {
                pollfd writable{fd_, POLLOUT, 0};
                if (::poll(&writable, 1, 50) <= 0) continue;
                const ssize_t n = ::write(fd_, block.data() + done, block.size() - done);
                if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // the source is gone
                if (n > 0) done += static_cast<std::size_t>(n);
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A source in its own format hearing a 1000 Hz tone, made the default source while it lives:
// on PulseAudio a remap of mic_sink's monitor; on PipeWire, whose remapped sources are always
// float32 at the graph's rate, a pipe source fed from a FIFO.
class ScopedSource {
  public:
    ScopedSource(const std::string& name, const std::string& sample_spec) : name_(name) {
        if (on_pipewire()) {
            const std::string fifo =
                ::testing::TempDir() + "fifo-" + name + "-" + std::to_string(::getpid());
            module_ = pactl("load-module module-pipe-source source_name=" + name + " file=" + fifo +
                            " " + sample_spec);
            tone_ = std::make_unique<FifoTone>(fifo, sample_spec);
        } else {
            module_ = pactl("load-module module-remap-source source_name=" + name +
                            " master=mic_sink.monitor " + sample_spec);
        }
        pactl("set-default-source " + name);
    }
    ~ScopedSource() { unload(); }
    void unload() {
        if (!module_.empty()) pactl("unload-module " + module_);
        module_.clear();
        tone_.reset();
    }

  private:
    std::string name_;
    std::string module_;
    std::unique_ptr<FifoTone> tone_;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// What a stream's callbacks saw, filled on the main loop's thread.
struct Received {
    std::mutex mutex;
    std::vector<double> first_channel;
    std::atomic<int> blocks{0};
    std::atomic<int> misshapen{0};  // blocks that were not whole frames
    std::atomic<int> errors{0};
    std::string error_text;
};

template <class Sample>
DataCallback<Sample> collect(Received& received, int channels) {
    return [&received, channels](std::span<const Sample> block, const DeliveryTimeInfo&) {
        if (block.size() % static_cast<std::size_t>(channels) != 0) ++received.misshapen;
        std::lock_guard lock(received.mutex);
        for (std::size_t i = 0; i < block.size(); i += static_cast<std::size_t>(channels)) {
            const double x = static_cast<double>(block[i]);
            received.first_channel.push_back(std::is_floating_point_v<Sample> ? x : x / 32768.0);
        }
        ++received.blocks;
    };
}

ErrorCallback count_errors(Received& received) {
    return [&received](const std::string& text) {
        std::lock_guard lock(received.mutex);
        received.error_text = text;
        ++received.errors;
    };
}

// True when the samples, after the first 50 ms, are a sine of `hz` with peak near 0.5: samples
// read in the wrong byte order or frames split wrongly break x[n] = c x[n-1] - x[n-2] nearly
// everywhere, while a loaded server may glitch once or twice.
bool is_clean_tone(const std::vector<double>& x, double rate, double hz) {
    const auto begin = static_cast<std::size_t>(0.05 * rate);
    if (x.size() < begin + 100) return false;
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double peak = 0.0;
    std::size_t broken = 0;
    for (std::size_t i = begin; i < x.size(); ++i) {
        peak = std::max(peak, std::fabs(x[i]));
        if (std::fabs(x[i] - c * x[i - 1] + x[i - 2]) > 0.01) ++broken;
    }
    return broken * 100 < x.size() - begin && peak > 0.45 && peak < 0.55;
}

TEST(PulseInput, OpensTheDefaultSourceInItsOwnFormatAndDeliversWholeFrames) {
    struct Case {
        const char* sample_spec;
        SampleFormat format;
        std::uint32_t rate;
        std::uint16_t channels;
        bool on_pipewire;
    };
    // PipeWire 0.3.65's pulse server hands out float32be record streams wrongly (zeros or
    // garbage), whatever the client; the 16-bit big-endian case covers the swap there.
    const Case cases[] = {
        {"format=s16le rate=44100 channels=2", SampleFormat::I16, 44100, 2, true},
        {"format=s16be rate=48000 channels=1", SampleFormat::I16, 48000, 1, true},
        {"format=float32le rate=48000 channels=1", SampleFormat::F32, 48000, 1, true},
        {"format=float32le rate=32000 channels=3", SampleFormat::F32, 32000, 3, true},
        {"format=float32be rate=32000 channels=3", SampleFormat::F32, 32000, 3, false},
    };
    const bool pipewire = on_pipewire();
    PulseAudioHost host;
    for (const Case& c : cases) {
        if (pipewire && !c.on_pipewire) continue;
        SCOPED_TRACE(c.sample_spec);
        ScopedSource source("probe", c.sample_spec);
        auto device = host.default_input_device();
        ASSERT_TRUE(device);
        auto config = device->default_input_config();
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->format, c.format);
        EXPECT_EQ(config->sample_rate, c.rate);
        EXPECT_EQ(config->channels, c.channels);

        Received received;
        const StreamConfig stream_config{c.rate, c.channels};
        auto stream =
            c.format == SampleFormat::F32
                ? device->build_input_stream_f32(
                      stream_config, collect<float>(received, c.channels), count_errors(received))
                : device->build_input_stream_i16(stream_config,
                                                 collect<std::int16_t>(received, c.channels),
                                                 count_errors(received));
        ASSERT_TRUE(stream) << stream.error();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(received.blocks.load(), 0) << "the stream starts corked";
        ASSERT_TRUE((*stream)->play());
        ASSERT_TRUE((*stream)->play()) << "a second play is no error";
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(received.mutex);
            return received.first_channel.size() > c.rate / 2;
        }));
        stream->reset();
        EXPECT_EQ(received.misshapen.load(), 0);
        EXPECT_EQ(received.errors.load(), 0);
        EXPECT_TRUE(is_clean_tone(received.first_channel, c.rate, kMicHz));
    }
}

TEST(PulseInput, RefusesStreamsThatWouldNeedConversion) {
    ScopedSource source("probe", "format=float32le rate=48000 channels=2");
    PulseAudioHost host;
    auto device = host.default_input_device();
    ASSERT_TRUE(device);
    Received received;
    const std::string not_supported(device_errors::kStreamConfigNotSupported);
    auto wrong_type = device->build_input_stream_i16({48000, 2}, collect<std::int16_t>(received, 2),
                                                     count_errors(received));
    auto no_u16 = device->build_input_stream_u16({48000, 2}, collect<std::uint16_t>(received, 2),
                                                 count_errors(received));
    auto wrong_rate = device->build_input_stream_f32({44100, 2}, collect<float>(received, 2),
                                                     count_errors(received));
    auto wrong_channels = device->build_input_stream_f32({48000, 1}, collect<float>(received, 1),
                                                         count_errors(received));
    for (auto* result : {&wrong_type, &no_u16, &wrong_rate, &wrong_channels}) {
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error(), not_supported);
    }
}

TEST(PulseInput, ReportsAVanishedSourceOnceAndIsSilentAfterRelease) {
    ScopedSource source("probe", "format=float32le rate=48000 channels=1");
    PulseAudioHost host;
    auto device = host.default_input_device();
    ASSERT_TRUE(device);
    Received received;
    auto stream = device->build_input_stream_f32({48000, 1}, collect<float>(received, 1),
                                                 count_errors(received));
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(eventually([&] { return received.blocks.load() > 10; }));

    source.unload();
    ASSERT_TRUE(eventually([&] { return received.errors.load() > 0; }));
    EXPECT_EQ(received.error_text, device_errors::kDeviceNotAvailable);
    EXPECT_FALSE((*stream)->play());
    auto config = device->default_input_config();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), device_errors::kDeviceNotAvailable);

    stream->reset();
    const int blocks = received.blocks.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received.errors.load(), 1);
    EXPECT_EQ(received.blocks.load(), blocks);
}

// Counts system-audio deliveries and checks their shape.
class CountingSink final : public AudioSink {
  public:
    explicit CountingSink(std::atomic<int>& deliveries, std::atomic<int>& misshapen)
        : deliveries_(deliveries), misshapen_(misshapen) {}
    void on_output(const SystemAudioDelivery& delivery, const DeliveryTimeInfo&) override {
        const auto& buffers = delivery.buffers;
        const bool shaped = delivery.format == kSystemAudioFormat && buffers.size() == 1 &&
                            delivery.layout == ChannelLayout::Interleaved &&
                            buffers[0].channels == 2 && buffers[0].byte_size % 8 == 0 &&
                            buffers[0].byte_size > 0;
        if (!shaped) ++misshapen_;
        ++deliveries_;
    }

  private:
    std::atomic<int>& deliveries_;
    std::atomic<int>& misshapen_;
};

TEST(PulseSystemAudio, DeliversInterleavedStereoFragmentsUntilReleased) {
    std::atomic<int> deliveries{0};
    std::atomic<int> misshapen{0};
    PulseSystemAudio backend;
    auto stream = backend.start(std::make_unique<CountingSink>(deliveries, misshapen));
    ASSERT_TRUE(stream) << stream.error();
    // Fragments of a few tens of milliseconds: two seconds bring some fifty deliveries.
    ASSERT_TRUE(eventually([&] { return deliveries.load() >= 50; }));
    stream->reset();
    const int seen = deliveries.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(deliveries.load(), seen);
    EXPECT_EQ(misshapen.load(), 0);
}

// A wait's deadline is the waiting thread's own: a main loop that has stopped (and so would never
// run a timer of its own) cannot make a bounded wait hang.
TEST(PulseConnection, WaitsEndAtTheirDeadlineWhenTheMainLoopHasStopped) {
    auto connection = Connection::open("capture-e2e");
    ASSERT_TRUE(connection) << connection.error();
    (*connection)->loop().stop();
    MainloopLock lock(**connection);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE((*connection)->wait_for([] { return false; }, 300ms));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 30s);
}

// Index of the named entry in a `pactl list short ...` listing, empty when absent.
std::string short_index(const std::string& listing, const std::string& name) {
    std::size_t line_start = 0;
    while (line_start < listing.size()) {
        std::size_t line_end = listing.find('\n', line_start);
        if (line_end == std::string::npos) line_end = listing.size();
        const std::string line = listing.substr(line_start, line_end - line_start);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab + 1, name.size() + 1, name + "\t") == 0) {
            return line.substr(0, tab);
        }
        line_start = line_end + 1;
    }
    return {};
}

// Whether some record stream reads the source with this index.
bool recorded(const std::string& source_index) {
    const std::string outputs = pactl("list short source-outputs");
    std::size_t at = 0;
    while ((at = outputs.find('\t' + source_index + '\t', at)) != std::string::npos) {
        const std::size_t line_start = outputs.rfind('\n', at);
        // The second column: exactly one tab before it on its line.
        if (outputs.find('\t', line_start == std::string::npos ? 0 : line_start + 1) == at) {
            return true;
        }
        ++at;
    }
    return false;
}

// The default sink changes while recording, and changes back: each time the stream records the
// new default's monitor within a second, deliveries go on, and after release nothing arrives.
TEST(PulseSystemAudio, FollowsTheDefaultSinkWithinASecond) {
    struct Headset {
        std::string module = pactl(
            "load-module module-null-sink sink_name=follow_headset format=float32le rate=48000 "
            "channels=2");
        ~Headset() {
            pactl("set-default-sink speaker");
            pactl("unload-module " + module);
        }
    } headset;
    const std::string sources = pactl("list short sources");
    const std::string speaker_monitor = short_index(sources, "speaker.monitor");
    const std::string headset_monitor = short_index(sources, "follow_headset.monitor");
    ASSERT_FALSE(speaker_monitor.empty());
    ASSERT_FALSE(headset_monitor.empty());

    std::atomic<int> deliveries{0};
    std::atomic<int> misshapen{0};
    PulseSystemAudio backend;
    auto stream = backend.start(std::make_unique<CountingSink>(deliveries, misshapen));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(eventually([&] { return deliveries.load() >= 10; }));
    EXPECT_TRUE(recorded(speaker_monitor));

    for (const auto& [sink, monitor] :
         {std::pair{"follow_headset", headset_monitor}, std::pair{"speaker", speaker_monitor}}) {
        pactl(std::string("set-default-sink ") + sink);
        EXPECT_TRUE(eventually([&] { return recorded(monitor); }, 1000ms)) << sink;
        const int before = deliveries.load();
        EXPECT_TRUE(eventually([&] { return deliveries.load() >= before + 20; })) << sink;
    }
    stream->reset();
    const int seen = deliveries.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(deliveries.load(), seen);
    EXPECT_FALSE(recorded(speaker_monitor));
    EXPECT_EQ(misshapen.load(), 0);
}

// A monitor that stops delivering while the server runs (its sink suspended) is opened again
// once, after about 2 s, and delivers again when the sink runs; without reconnecting nothing
// happens. PipeWire's pulse server does not stop a monitor's deliveries for a suspend request,
// so there is no stall to cause there.
TEST(PulseSystemAudio, AStalledStreamIsReconnectedOnce) {
    if (on_pipewire()) GTEST_SKIP() << "a suspended sink's monitor keeps delivering on PipeWire";
    for (const bool reconnect : {true, false}) {
        struct Changes {
            std::mutex mutex;
            std::vector<StreamChange> seen;
        };
        auto changes = std::make_shared<Changes>();
        FollowOptions follow;
        follow.reconnect = reconnect;
        follow.on_change = [changes](const std::string&, StreamChange why, const std::string&) {
            std::lock_guard lock(changes->mutex);
            changes->seen.push_back(why);
        };
        auto count = [changes] {
            std::lock_guard lock(changes->mutex);
            return changes->seen.size();
        };
        std::atomic<int> deliveries{0};
        std::atomic<int> misshapen{0};
        PulseSystemAudio backend;
        auto stream = backend.start_following(
            "", std::make_unique<CountingSink>(deliveries, misshapen), follow);
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE(eventually([&] { return deliveries.load() >= 10; }));

        pactl("suspend-sink speaker 1");
        if (reconnect) {
            EXPECT_TRUE(eventually([&] { return count() == 1; }, 5000ms));
        }
        // The reconnected stream stays silent with its sink: no second attempt.
        std::this_thread::sleep_for(3000ms);
        EXPECT_EQ(count(), reconnect ? 1u : 0u);
        pactl("suspend-sink speaker 0");
        const int before = deliveries.load();
        EXPECT_TRUE(eventually([&] { return deliveries.load() >= before + 10; }));
        if (reconnect) {
            std::lock_guard lock(changes->mutex);
            EXPECT_EQ(changes->seen, std::vector<StreamChange>{StreamChange::stalled});
        }
        stream->reset();
        EXPECT_EQ(misshapen.load(), 0);
    }
}

// A sink chosen by name is recorded as chosen: a change of the default does not move the stream.
TEST(PulseSystemAudio, AChosenSinkIsNotFollowed) {
    struct Headset {
        std::string module = pactl(
            "load-module module-null-sink sink_name=chosen_headset format=float32le rate=48000 "
            "channels=2");
        ~Headset() {
            pactl("set-default-sink speaker");
            pactl("unload-module " + module);
        }
    } headset;
    const std::string sources = pactl("list short sources");
    const std::string speaker_monitor = short_index(sources, "speaker.monitor");
    const std::string headset_monitor = short_index(sources, "chosen_headset.monitor");
    ASSERT_FALSE(speaker_monitor.empty());
    ASSERT_FALSE(headset_monitor.empty());

    std::atomic<int> deliveries{0};
    std::atomic<int> misshapen{0};
    PulseSystemAudio backend;
    auto stream =
        backend.start_on("speaker", std::make_unique<CountingSink>(deliveries, misshapen));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(eventually([&] { return deliveries.load() >= 10; }));
    EXPECT_TRUE(recorded(speaker_monitor));

    pactl("set-default-sink chosen_headset");
    // Longer than a follower takes to move the stream.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(recorded(speaker_monitor));
    EXPECT_FALSE(recorded(headset_monitor));
    stream->reset();
    EXPECT_EQ(misshapen.load(), 0);
}

// A server that accepts the connection and never answers must not hang a start.
TEST(PulseSilentServer, StartsGiveUpWithTheirTexts) {
    const std::string path = ::testing::TempDir() + "silent-pulse-" + std::to_string(::getpid());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

    std::atomic<int> deliveries{0};
    std::atomic<int> misshapen{0};
    PulseSystemAudio backend;
    auto stream = backend.start(std::make_unique<CountingSink>(deliveries, misshapen));
    ASSERT_FALSE(stream);
    EXPECT_EQ(
        stream.error(),
        "PulseAudio connect failed: Timeout; is a sound server (PulseAudio or PipeWire) running?");
    PulseAudioHost host;
    EXPECT_EQ(host.default_input_device(), nullptr);

    ::setenv("PULSE_SERVER", saved.c_str(), 1);
    ::close(listener);
    ::unlink(path.c_str());
}

}  // namespace
}  // namespace capture::platform::pulse
