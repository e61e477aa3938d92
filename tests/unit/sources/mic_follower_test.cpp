#include "capture/sources/mic_follower.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/sources/pipeline.hpp"
#include "fakes/fake_platform.hpp"
#include "fakes/ring_contents.hpp"

namespace capture {
namespace {

using namespace std::chrono_literals;
using Kind = mic::MicFollowEvent::Kind;

// Polls until `done` holds; the follower works on its own thread. The bound only keeps a broken
// follower from hanging the suite.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A recording's microphone on the fakes, followed, with what the follower reports.
class MicFollowerTest : public testing::Test {
  protected:
    MicFollowerTest() {
        fakes.mic.script.listed = true;
        fakes.mic.script.name = "builtin";
    }

    void start(const std::string& chosen = {}) {
        auto [tx, receiver] = watchdog::make_watchdog_channel();
        rx = std::move(receiver);
        PipelineOptions options;
        options.system = false;
        options.mic_device = chosen;
        options.follow_mic = true;
        options.mic_first_block_wait = first_block_wait;
        options.on_mic_follow = [this](const mic::MicFollowEvent& event) {
            std::lock_guard lock(mutex);
            reported.push_back(event);
        };
        auto started = start_capture_pipeline(fakes.platform(), std::move(tx), options);
        ASSERT_TRUE(started) << started.error();
        handle = std::move(*started);
        ASSERT_TRUE(handle.mic_follower);
        EXPECT_FALSE(handle.mic_stream) << "the follower owns the stream";
    }

    std::chrono::milliseconds first_block_wait = mic::kFirstBlockWait;

    std::vector<mic::MicFollowEvent> events() {
        std::lock_guard lock(mutex);
        return reported;
    }
    std::size_t builds() const {
        const auto log = fakes.log->events();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), fakes::kMicBuilt));
    }
    // A block through whatever stream is live lands in the track's one ring.
    void expect_recording(float value) {
        ASSERT_TRUE(eventually([&] { return fakes.mic.stream_playing(); }));
        ASSERT_TRUE(fakes.mic.deliver(std::vector<float>{value}));
        EXPECT_EQ(fakes::drain(handle.mic_consumer), std::vector<float>{value});
    }
    fakes::FakeMicScript device(std::string name, std::uint32_t rate = 48000) {
        fakes::FakeMicScript script;
        script.listed = true;
        script.name = std::move(name);
        script.config.sample_rate = rate;
        return script;
    }

    fakes::FakePlatform fakes;
    watchdog::WatchdogReceiver rx;
    std::mutex mutex;
    std::vector<mic::MicFollowEvent> reported;
    CaptureHandle handle;
};

TEST_F(MicFollowerTest, AStreamErrorReopensTheTrackOnTheSameRing) {
    start();
    expect_recording(0.25f);
    ASSERT_TRUE(fakes.mic.raise_error("The requested device is no longer available."));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    const auto event = events().front();
    EXPECT_EQ(event.kind, Kind::Reopened);
    EXPECT_TRUE(event.after_error);
    EXPECT_EQ(event.device, "builtin");
    EXPECT_EQ(event.text, "microphone reopened on builtin after a stream error");
    EXPECT_EQ(builds(), 2u);
    expect_recording(0.5f);
    // The error still reaches the watchdog channel, and the mixer learns why the gap happened.
    EXPECT_TRUE(rx.try_recv());
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::device_gone);

    handle.mic_follower.reset();
    EXPECT_FALSE(fakes.mic.stream_alive());
    EXPECT_TRUE(rx.senders_gone());
}

// Without following, nothing reopens the stream after an error: the silence from there to the
// end of the recording is the device's gap, and no gap before it takes that cause.
TEST_F(MicFollowerTest, WithoutFollowingAStreamErrorEndsTheTrackAsTheDevicesGap) {
    auto [tx, receiver] = watchdog::make_watchdog_channel();
    rx = std::move(receiver);
    PipelineOptions options;
    options.system = false;
    options.follow_mic = false;
    auto started = start_capture_pipeline(fakes.platform(), std::move(tx), options);
    ASSERT_TRUE(started) << started.error();
    handle = std::move(*started);
    EXPECT_FALSE(handle.mic_follower);
    GapCauseNote& note = handle.gap_cause(TrackKind::mic);
    EXPECT_EQ(note.end(GapCause::stalled), GapCause::stalled);
    ASSERT_TRUE(fakes.mic.raise_error("The requested device is no longer available."));
    EXPECT_TRUE(eventually([&] { return note.end(GapCause::stalled) == GapCause::device_gone; }));
    EXPECT_EQ(note.take(GapCause::stalled), GapCause::stalled);
    EXPECT_EQ(builds(), 1u);
}

// The gap a stream error leaves is the server's when the layer lost its server with it, the
// device's otherwise.
TEST_F(MicFollowerTest, TheGapIsTheServersWhenTheServerWentAway) {
    start();
    expect_recording(0.25f);
    fakes.mic.set_server_gone(true);
    ASSERT_TRUE(fakes.mic.raise_error("Connection terminated"));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::server_restart);
    fakes.mic.set_server_gone(false);
    expect_recording(0.5f);
    ASSERT_TRUE(fakes.mic.raise_error("The requested device is no longer available."));
    ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::device_gone);
}

TEST_F(MicFollowerTest, AGoneDeviceIsRetriedWithBackoffUntilADeviceIsBack) {
    start();
    fakes.mic.set_script(device("builtin", 48000));
    auto gone = device("builtin");
    gone.has_device = false;
    fakes.mic.set_script(gone);
    ASSERT_TRUE(fakes.mic.raise_error("gone"));
    // Attempts at 0, 50, 150, 350 ms... all fail while nothing is there.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(builds(), 1u);
    EXPECT_TRUE(events().empty());
    fakes.mic.set_script(device("usb-headset"));
    // The backoff is capped at 500 ms: the device is found on the next attempt.
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(events().front().device, "usb-headset");
    expect_recording(0.75f);
}

TEST_F(MicFollowerTest, ANewDefaultIsFollowedOnlyWhenItIsAnotherDevice) {
    start();
    ASSERT_TRUE(fakes.mic.change_default());  // a server change that left the default alone
    fakes.mic.set_script(device("usb-headset"));
    ASSERT_TRUE(fakes.mic.change_default());
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(builds(), 2u);
    EXPECT_FALSE(events().front().after_error);
    EXPECT_EQ(events().front().text, "microphone follows the default input: usb-headset");
    expect_recording(0.125f);
}

// A default that is an output's monitor (a server left without a microphone) is no microphone:
// the track waits for a real one instead of recording the system audio.
TEST_F(MicFollowerTest, AMonitorAsTheDefaultIsNeverRecorded) {
    start();
    expect_recording(0.25f);
    auto monitor = device("speaker.monitor");
    monitor.is_monitor = true;
    fakes.mic.set_script(monitor);
    ASSERT_TRUE(fakes.mic.raise_error("The requested device is no longer available."));
    fakes.mic.set_script(device("usb-headset"));
    ASSERT_TRUE(fakes.mic.change_default());
    ASSERT_TRUE(eventually([&] { return !events().empty(); }));
    EXPECT_EQ(events().front().device, "usb-headset");
    EXPECT_EQ(builds(), 2u) << "one stream on builtin, one on usb-headset, none on the monitor";
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::device_gone);
    expect_recording(0.5f);
}

TEST_F(MicFollowerTest, ALayerThatCannotListFollowsEveryChangeOfTheDefault) {
    fakes.mic.script.listed = false;
    start();
    expect_recording(0.25f);
    ASSERT_TRUE(fakes.mic.change_default());
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(builds(), 2u);
    EXPECT_FALSE(events().front().after_error);
    EXPECT_EQ(events().front().text, "microphone follows the default input: the default input");
    expect_recording(0.5f);
}

// Whatever its rate, channel count or sample format, a new default is taken: its first delivery
// in the track's ring announces its rate, and the converter for that rate is asked for before it
// plays, so the mixer finds it made.
TEST_F(MicFollowerTest, ADeviceInAnotherFormatIsTakenAndAnnouncesItsRate) {
    struct Case {
        const char* what;
        std::uint32_t rate;
        std::uint16_t channels;
        platform::SampleFormat format;
    };
    const Case cases[] = {
        {"16 kHz mono i16 headset", 16000, 1, platform::SampleFormat::I16},
        {"44.1 kHz stereo f32 interface", 44100, 2, platform::SampleFormat::F32},
        {"48 kHz u16 mono", 48000, 1, platform::SampleFormat::U16},
    };
    std::vector<std::uint32_t> prepared;
    std::mutex prepared_mutex;
    auto [tx, receiver] = watchdog::make_watchdog_channel();
    rx = std::move(receiver);
    PipelineOptions options;
    options.system = false;
    options.follow_mic = true;
    options.on_mic_follow = [this](const mic::MicFollowEvent& event) {
        std::lock_guard lock(mutex);
        reported.push_back(event);
    };
    options.prepare_mic_rate = [&](std::uint32_t rate) {
        std::lock_guard lock(prepared_mutex);
        prepared.push_back(rate);
    };
    auto started = start_capture_pipeline(fakes.platform(), std::move(tx), options);
    ASSERT_TRUE(started) << started.error();
    handle = std::move(*started);
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto next = device(std::string("dev") + std::to_string(n), c.rate);
        next.config.channels = c.channels;
        next.config.format = c.format;
        fakes.mic.set_script(next);
        ASSERT_TRUE(fakes.mic.change_default());
        ASSERT_TRUE(eventually([&] { return events().size() == n + 1; }));
        EXPECT_EQ(events().back().kind, Kind::Reopened);
        {
            std::lock_guard lock(prepared_mutex);
            ASSERT_EQ(prepared.size(), n + 1);
            EXPECT_EQ(prepared.back(), c.rate);
        }
        ASSERT_TRUE(eventually([&] { return fakes.mic.stream_playing(); }));
        // Two deliveries: only the first announces the stream.
        for (int i = 0; i < 2; ++i) {
            bool delivered = false;
            const std::vector<float> f32(c.channels, 0.5f);
            const std::vector<std::int16_t> i16(c.channels, 16384);
            const std::vector<std::uint16_t> u16(c.channels, 49152);
            switch (c.format) {
                case platform::SampleFormat::F32:
                    delivered = fakes.mic.deliver(std::span<const float>(f32));
                    break;
                case platform::SampleFormat::I16:
                    delivered = fakes.mic.deliver(std::span<const std::int16_t>(i16));
                    break;
                default:
                    delivered = fakes.mic.deliver(std::span<const std::uint16_t>(u16));
                    break;
            }
            ASSERT_TRUE(delivered);
        }
        const auto samples = fakes::drain(handle.mic_consumer);
        ASSERT_EQ(samples.size(), 2u) << "mixed down to one value a frame";
        EXPECT_NEAR(samples[0], 0.5f, 1e-3f);
        DeliveryMark first;
        DeliveryMark second;
        ASSERT_TRUE(handle.mic_consumer.pop_mark(first));
        ASSERT_TRUE(handle.mic_consumer.pop_mark(second));
        EXPECT_EQ(first.stream_rate, c.rate);
        EXPECT_EQ(second.stream_rate, 0u);
        ++n;
    }
}

// A new default while the old device works: the new stream is built and playing before the old
// one is released, and the old one is released only once the new one has delivered (its block
// goes first when it takes over, so the old stream's last fragment is not lost at the switch).
// After a stream error there is nothing to keep: the failed stream goes first.
TEST_F(MicFollowerTest, ANewDefaultIsOpenedBeforeTheOldStreamIsReleased) {
    first_block_wait = std::chrono::minutes(10);  // the ordering, not the bound, is tested
    start();
    expect_recording(0.25f);
    const std::size_t before = fakes.log->events().size();
    fakes.mic.set_script(device("usb-headset"));
    ASSERT_TRUE(fakes.mic.change_default());
    ASSERT_TRUE(eventually([&] { return fakes.mic.stream_playing(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(events().empty()) << "the old stream records until the new one delivers";
    ASSERT_TRUE(fakes.mic.deliver(std::vector<float>{0.375f}));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    auto log = fakes.log->events();
    const std::vector<std::string> switched(log.begin() + static_cast<std::ptrdiff_t>(before),
                                            log.end());
    EXPECT_EQ(switched, (std::vector<std::string>{fakes::kMicDeviceOpened, fakes::kMicBuilt,
                                                  fakes::kMicPlayed, fakes::kMicReleased}));
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::device_changed);
    ASSERT_TRUE(eventually([&] { return fakes.mic.stream_playing(); }));
    ASSERT_TRUE(fakes.mic.deliver(std::vector<float>{0.5f}));
    EXPECT_EQ(fakes::drain(handle.mic_consumer), (std::vector<float>{0.375f, 0.5f}));

    const std::size_t after_switch = fakes.log->events().size();
    ASSERT_TRUE(fakes.mic.raise_error("The requested device is no longer available."));
    ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
    log = fakes.log->events();
    const std::vector<std::string> reopened(log.begin() + static_cast<std::ptrdiff_t>(after_switch),
                                            log.end());
    EXPECT_EQ(reopened, (std::vector<std::string>{fakes::kMicReleased, fakes::kMicDeviceOpened,
                                                  fakes::kMicBuilt, fakes::kMicPlayed}));
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::device_gone);
    expect_recording(0.75f);
}

// After an unplug the server may name a stand-in as the default for a moment, and the new one
// right after: a stream reopened on the stand-in is on it, whatever the default is by the time it
// plays, and the new default is followed (it was taken for the device in use and never opened).
// The stand-in delivered nothing, so the gap is still the unplug's.
TEST_F(MicFollowerTest, ADefaultThatChangesWhileTheStreamOpensIsFollowed) {
    start();
    expect_recording(0.25f);
    auto stand_in = device("builtin");
    stand_in.on_play = [this] { fakes.mic.set_script(device("usb-headset")); };
    fakes.mic.set_script(stand_in);
    ASSERT_TRUE(fakes.mic.raise_error("The requested device is no longer available."));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(events().back().device, "builtin");
    ASSERT_TRUE(fakes.mic.change_default());
    ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
    EXPECT_EQ(events().back().device, "usb-headset");
    EXPECT_EQ(handle.gap_cause(TrackKind::mic).take(GapCause::stalled), GapCause::device_gone);
}

// A new default that cannot be opened leaves the old stream recording, and is tried again.
TEST_F(MicFollowerTest, AFailedSwitchKeepsTheOldStreamRecording) {
    start();
    expect_recording(0.25f);
    auto broken = device("usb-headset");
    broken.build_error = "busy";
    fakes.mic.set_script(broken);
    ASSERT_TRUE(fakes.mic.change_default());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(fakes.mic.stream_alive());
    fakes.mic.set_script(device("usb-headset"));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(events().back().device, "usb-headset");
    expect_recording(0.5f);
}

TEST_F(MicFollowerTest, AChosenDeviceStaysChosenAndIsWaitedFor) {
    start("builtin");
    // Another default does not move a chosen microphone.
    fakes.mic.set_script(device("usb-headset"));
    ASSERT_TRUE(fakes.mic.change_default());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(builds(), 1u);
    // After an error only the chosen device will do; it is tried until it is back.
    ASSERT_TRUE(fakes.mic.raise_error("gone"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(builds(), 1u);
    fakes.mic.set_script(device("builtin"));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(events().front().device, "builtin");
    expect_recording(0.25f);
}

}  // namespace
}  // namespace capture
