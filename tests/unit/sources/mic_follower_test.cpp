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

TEST_F(MicFollowerTest, ADeviceAtAnotherRateIsRefusedUntilTheNextChange) {
    start();
    fakes.mic.set_script(device("usb-headset", 44100));
    ASSERT_TRUE(fakes.mic.change_default());
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(events().front().kind, Kind::Refused);
    EXPECT_EQ(events().front().text,
              "microphone cannot move to usb-headset: its rate of 44100 Hz differs from the "
              "track's 48000 Hz");
    // No retries while nothing changes.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(events().size(), 1u);

    fakes.mic.set_script(device("dock-mic"));
    ASSERT_TRUE(fakes.mic.change_default());
    ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
    EXPECT_EQ(events().back().kind, Kind::Reopened);
    EXPECT_EQ(events().back().device, "dock-mic");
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
