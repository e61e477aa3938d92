// The CoreAudio host's follow rules with the shared microphone follower: a device layer that
// behaves as the macOS one does (streams judge their device with judge_input_device and share an
// InputWatchHub with the default-input watch), in front of the real pipeline and follower.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/sources/pipeline.hpp"
#include "fakes/fake_system_audio.hpp"
#include "platform/device_errors.hpp"
#include "platform/macos/portable/hal_watch.hpp"
#include "platform/macos/portable/input_watch_hub.hpp"

namespace capture::platform::coreaudio {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class HalStream;

// The HAL as the streams and the watch read it: devices by id, and the default input.
struct Hal {
    struct Device {
        std::string name;
        std::uint32_t rate = 48000;
        bool alive = true;
    };
    std::mutex mutex;
    std::map<std::uint32_t, Device> devices;
    std::uint32_t default_input = 0;
    std::vector<std::string> log;  // "open NAME", "release NAME"
    std::vector<HalStream*> streams;

    void note(std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    }
    std::vector<std::string> taken_log() {
        std::lock_guard lock(mutex);
        return std::exchange(log, {});
    }
};

class HalStream final : public InputStream {
  public:
    HalStream(Hal& hal, std::uint32_t id, bool follows_default,
              const std::shared_ptr<InputWatchHub>& hub, ErrorCallback error)
        : hal_(hal),
          id_(id),
          follows_default_(follows_default),
          hub_(hub),
          error_(std::move(error)) {
        on_hub_ = hub_->add_stream([this] { check(); });
        std::lock_guard lock(hal_.mutex);
        opened_rate_ = hal_.devices.at(id_).rate;
        hal_.streams.push_back(this);
    }
    ~HalStream() override {
        on_hub_.reset();
        {
            std::lock_guard lock(hal_.mutex);
            std::erase(hal_.streams, this);
        }
        hal_.note("release " + name_);
    }
    std::uint32_t device() const { return id_; }
    std::expected<void, std::string> play() override { return {}; }

    // What the stream's own listeners conclude, reported once.
    void check() {
        InputDeviceFacts facts;
        {
            std::lock_guard lock(hal_.mutex);
            const auto found = hal_.devices.find(id_);
            facts.follows_default = follows_default_;
            facts.in_use = id_;
            facts.alive = found != hal_.devices.end() && found->second.alive;
            facts.listed = found != hal_.devices.end();
            facts.default_input = hal_.default_input;
        }
        facts.default_watched = hub_->default_watched();
        if (judge_input_device(facts) == InputDeviceVerdict::Keep || reported_) return;
        reported_ = true;
        error_(std::string(device_errors::kDeviceNotAvailable));
    }

    // The rate listener's conclusion.
    void check_format() {
        DeviceFormat now;
        {
            std::lock_guard lock(hal_.mutex);
            now.nominal_rate = hal_.devices.at(id_).rate;
        }
        if (auto error = format_change_error({opened_rate_, std::nullopt}, now)) error_(*error);
    }

    std::string name_;

  private:
    Hal& hal_;
    const std::uint32_t id_;
    const bool follows_default_;
    std::shared_ptr<InputWatchHub> hub_;
    ErrorCallback error_;
    bool reported_ = false;
    double opened_rate_ = 0;
    InputWatchHub::Registration on_hub_;
};

// Another program sets the device's nominal rate: the rate listeners of its streams fire.
void change_rate(Hal& hal, std::uint32_t id, std::uint32_t rate) {
    std::vector<HalStream*> told;
    {
        std::lock_guard lock(hal.mutex);
        hal.devices.at(id).rate = rate;
        for (HalStream* stream : hal.streams) {
            if (stream->device() == id) told.push_back(stream);
        }
    }
    for (HalStream* stream : told) stream->check_format();
}

class HalDevice final : public InputDevice {
  public:
    HalDevice(Hal& hal, std::uint32_t id, bool follows_default, std::shared_ptr<InputWatchHub> hub)
        : hal_(hal), id_(id), follows_default_(follows_default), hub_(std::move(hub)) {}
    std::expected<InputConfig, std::string> default_input_config() override {
        std::lock_guard lock(hal_.mutex);
        return InputConfig{hal_.devices.at(id_).rate, 1, SampleFormat::F32};
    }
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_f32(
        const StreamConfig&, DataCallback<float>, ErrorCallback error) override {
        auto stream =
            std::make_unique<HalStream>(hal_, id_, follows_default_, hub_, std::move(error));
        {
            std::lock_guard lock(hal_.mutex);
            stream->name_ = hal_.devices.at(id_).name;
        }
        hal_.note("open " + stream->name_);
        return stream;
    }
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_i16(
        const StreamConfig&, DataCallback<std::int16_t>, ErrorCallback) override {
        return std::unexpected("f32 only");
    }
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_u16(
        const StreamConfig&, DataCallback<std::uint16_t>, ErrorCallback) override {
        return std::unexpected("f32 only");
    }

  private:
    Hal& hal_;
    const std::uint32_t id_;
    const bool follows_default_;
    std::shared_ptr<InputWatchHub> hub_;
};

class HalWatch;

// The latest default-input watch, for the test to tell (the follower keeps one at a time).
struct WatchSlot {
    std::mutex mutex;
    HalWatch* watch = nullptr;
};

// The default-input watch: counted on the hub while held; each notice runs the streams' checks
// before it tells its caller, as the CoreAudio host's listener does.
class HalWatch final : public Subscription {
  public:
    HalWatch(std::shared_ptr<InputWatchHub> hub, WatchSlot& slot, std::function<void()> changed)
        : hub_(std::move(hub)),
          slot_(slot),
          watching_(hub_->add_watcher()),
          changed_(std::move(changed)) {
        std::lock_guard lock(slot_.mutex);
        slot_.watch = this;
    }
    ~HalWatch() override {
        std::lock_guard lock(slot_.mutex);
        if (slot_.watch == this) slot_.watch = nullptr;
    }
    void notice() {
        hub_->check_streams();
        changed_();
    }

  private:
    std::shared_ptr<InputWatchHub> hub_;
    WatchSlot& slot_;
    InputWatchHub::Watching watching_;
    std::function<void()> changed_;
};

class HalHost final : public AudioHost {
  public:
    std::string_view short_name() const override { return "coreaudio"; }
    std::unique_ptr<InputDevice> default_input_device() override {
        std::lock_guard lock(hal.mutex);
        if (hal.default_input == 0) return nullptr;
        return std::make_unique<HalDevice>(hal, hal.default_input, true, hub);
    }
    std::expected<std::vector<DeviceInfo>, std::string> input_devices() override {
        std::lock_guard lock(hal.mutex);
        std::vector<DeviceInfo> listed;
        for (const auto& [id, device] : hal.devices) {
            listed.push_back({device.name, device.name, device.rate, 1, "F32",
                              id == hal.default_input, device.name});
        }
        return listed;
    }
    std::unique_ptr<InputDevice> input_device(const std::string& name) override {
        std::lock_guard lock(hal.mutex);
        for (const auto& [id, device] : hal.devices) {
            if (device.name == name) return std::make_unique<HalDevice>(hal, id, false, hub);
        }
        return nullptr;
    }
    std::unique_ptr<Subscription> watch_default_input(std::function<void()> changed) override {
        return std::make_unique<HalWatch>(hub, slot_, std::move(changed));
    }

    // The HAL's notice of a new default (or list) reaching the watch.
    void notify_watch() {
        std::lock_guard lock(slot_.mutex);
        if (slot_.watch) slot_.watch->notice();
    }

    Hal hal;
    std::shared_ptr<InputWatchHub> hub = std::make_shared<InputWatchHub>();

  private:
    WatchSlot slot_;
};

constexpr std::uint32_t kBuiltIn = 41;
constexpr std::uint32_t kHeadset = 57;

class FollowRulesTest : public testing::Test {
  protected:
    FollowRulesTest() {
        host.hal.devices[kBuiltIn] = {"Built-in Microphone", 48000, true};
        host.hal.devices[kHeadset] = {"USB Headset", 16000, true};
        host.hal.default_input = kBuiltIn;
    }

    void start(bool follow, const std::string& first = "Built-in Microphone") {
        auto [tx, receiver] = watchdog::make_watchdog_channel();
        rx = std::move(receiver);
        PipelineOptions options;
        options.system = false;
        options.follow_mic = follow;
        options.on_mic_follow = [this](const mic::MicFollowEvent& event) {
            std::lock_guard lock(mutex);
            reported.push_back(event);
        };
        options.prepare_mic_rate = [this](std::uint32_t rate) {
            std::lock_guard lock(mutex);
            rates.push_back(rate);
        };
        auto started = start_capture_pipeline({host, system}, std::move(tx), options);
        ASSERT_TRUE(started) << started.error();
        handle = std::move(*started);
        EXPECT_EQ(host.hal.taken_log(), std::vector<std::string>{"open " + first});
    }
    std::vector<mic::MicFollowEvent> events() {
        std::lock_guard lock(mutex);
        return reported;
    }
    std::vector<std::uint32_t> prepared() {
        std::lock_guard lock(mutex);
        return rates;
    }
    std::size_t errors() {
        std::size_t count = 0;
        while (rx.try_recv()) ++count;
        return count;
    }

    HalHost host;
    fakes::FakeSystemAudio system;
    watchdog::WatchdogReceiver rx;
    std::mutex mutex;
    std::vector<mic::MicFollowEvent> reported;
    std::vector<std::uint32_t> rates;
    CaptureHandle handle;
};

// The first stream was opened as the default: with the follower watching, it reports no loss for
// a new default, and the new device at its own rate opens before the old one goes.
TEST_F(FollowRulesTest, ANewDefaultOpensBeforeTheOldStreamGoes) {
    start(true);
    {
        std::lock_guard lock(host.hal.mutex);
        host.hal.default_input = kHeadset;
    }
    host.hub->check_streams();  // the old stream's own listener hears the move too
    host.notify_watch();
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(host.hal.taken_log(),
              (std::vector<std::string>{"open USB Headset", "release Built-in Microphone"}));
    EXPECT_FALSE(events().front().after_error);
    EXPECT_EQ(prepared(), std::vector<std::uint32_t>{16000});
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::device_changed);
    EXPECT_EQ(errors(), 0u);
    handle.mic_follower.reset();
}

// An unplugged default: whichever listener the HAL tells first, the old stream's loss is known
// before the follower hears of the new default, so the gap is the device's and the new default is
// opened after the dead stream is released.
TEST_F(FollowRulesTest, AnUnpluggedDefaultIsTheDevicesGapWhicheverNoticeComesFirst) {
    struct Case {
        const char* what;
        bool alive_but_unlisted;
        bool stream_listener_first;
    };
    const Case cases[] = {
        {"not alive, watch first", false, false},
        {"unlisted, watch first", true, false},
        {"not alive, stream listener first", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.hal.devices[kHeadset] = {"USB Headset", 16000, true};
        host.hal.devices[kBuiltIn] = {"Built-in Microphone", 48000, true};
        host.hal.default_input = kHeadset;
        {
            std::lock_guard lock(mutex);
            reported.clear();
            rates.clear();
        }
        start(true, "USB Headset");
        {
            std::lock_guard lock(host.hal.mutex);
            if (c.alive_but_unlisted) {
                host.hal.devices.erase(kHeadset);
            } else {
                host.hal.devices[kHeadset].alive = false;
            }
            host.hal.default_input = kBuiltIn;
        }
        if (c.stream_listener_first) host.hub->check_streams();
        host.notify_watch();
        ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
        EXPECT_TRUE(events().front().after_error);
        EXPECT_EQ(events().front().device, "Built-in Microphone");
        EXPECT_EQ(host.hal.taken_log(),
                  (std::vector<std::string>{"release USB Headset", "open Built-in Microphone"}));
        EXPECT_EQ(prepared(), std::vector<std::uint32_t>{48000});
        EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::device_gone);
        EXPECT_EQ(errors(), 1u);
        handle.mic_follower.reset();
        host.hal.taken_log();
    }
}

// A new nominal rate on the device in use: the stream, whose unit delivers at the old rate, is
// given up, and the same device is opened at its new rate, the converter for it prepared before it
// plays; the track's rate stays. The stream failed, so the gap is the device's.
TEST_F(FollowRulesTest, ANewRateReopensTheSameDeviceAtThatRate) {
    start(true);
    change_rate(host.hal, kBuiltIn, 44100);
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(host.hal.taken_log(), (std::vector<std::string>{"release Built-in Microphone",
                                                              "open Built-in Microphone"}));
    EXPECT_EQ(events().front().device, "Built-in Microphone");
    EXPECT_EQ(prepared(), std::vector<std::uint32_t>{44100});
    EXPECT_EQ(handle.mic_sample_rate, 48000u);
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::device_gone);
    // The reopened stream records at the new rate: the same rate again changes nothing.
    change_rate(host.hal, kBuiltIn, 44100);
    EXPECT_EQ(errors(), 1u);
    handle.mic_follower.reset();
}

// Nobody follows (capture_test, or the recorder without following): the stream opened as the
// default says the default moved away from it, once, and records on.
TEST_F(FollowRulesTest, WithoutAFollowerTheDefaultsMoveIsTheStreamsError) {
    start(false);
    {
        std::lock_guard lock(host.hal.mutex);
        host.hal.default_input = kHeadset;
    }
    host.hub->check_streams();
    host.hub->check_streams();
    EXPECT_EQ(errors(), 1u);
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).end(GapCause::stalled), GapCause::device_gone);
    EXPECT_TRUE(host.hal.taken_log().empty()) << "nothing reopened, nothing released";
}

}  // namespace
}  // namespace capture::platform::coreaudio
