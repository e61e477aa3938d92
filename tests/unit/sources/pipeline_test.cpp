#include "capture/sources/pipeline.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_delivery.hpp"
#include "fakes/fake_platform.hpp"
#include "fakes/ring_contents.hpp"
#include "platform/device_errors.hpp"

namespace capture {
namespace {

using platform::SampleFormat;
using Events = std::vector<std::string>;

class PipelineTest : public testing::Test {
  protected:
    std::expected<CaptureHandle, std::string> start() {
        auto [tx, receiver] = watchdog::make_watchdog_channel();
        rx = std::move(receiver);
        return start_capture_pipeline(fakes.platform(), std::move(tx));
    }

    fakes::FakePlatform fakes;
    watchdog::WatchdogReceiver rx;
};

TEST_F(PipelineTest, StartsSystemAudioThenTheMicrophone) {
    fakes.mic.script.config = {44100, 2, SampleFormat::I16};
    auto handle = start();
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(fakes.log->events(), (Events{fakes::kSckStarted, fakes::kMicDeviceOpened,
                                           fakes::kMicBuilt, fakes::kMicPlayed}));
    EXPECT_EQ(handle->mic_sample_rate, 44100u);
    EXPECT_EQ(handle->mic_consumer.capacity(), 60u * 44100u);
    EXPECT_EQ(handle->sck_consumer.capacity(), 5'760'000u);
    EXPECT_FALSE(rx.senders_gone()) << "the microphone's error callback holds the sender";
    EXPECT_FALSE(fakes.system.started_for_recorder()) << "the test program keeps its own stream";

    // Each source feeds its own ring and counters.
    EXPECT_EQ(handle->sck_last_callback_ms->load(), 0u);
    auto delivery = fakes::FakeDelivery::interleaved({0.5f, 0.5f});
    ASSERT_TRUE(fakes.system.deliver(delivery));
    EXPECT_GT(handle->sck_last_callback_ms->load(), 0u);
    EXPECT_EQ(fakes::drain(handle->sck_consumer), (std::vector<float>{0.5f, 0.5f}));
    ASSERT_TRUE(fakes.mic.deliver(std::vector<std::int16_t>{16384, 16384}));
    EXPECT_EQ(fakes::drain(handle->mic_consumer), (std::vector<float>{0.5f}));
    EXPECT_NE(handle->mic_dropped_samples, handle->sck_dropped_samples);
    EXPECT_EQ(handle->mic_dropped_samples->load(), 0u);
    EXPECT_EQ(handle->sck_dropped_samples->load(), 0u);

    handle->sck_stream.reset();
    handle->mic_stream.reset();
    EXPECT_EQ(fakes.log->events().back(), fakes::kMicReleased);
    EXPECT_TRUE(rx.senders_gone());
}

TEST_F(PipelineTest, SystemAudioFailureNeverTouchesTheMicrophone) {
    const std::string text = "No display found for SCK capture";
    fakes.system.start_error = text;
    auto handle = start();
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), text);
    EXPECT_EQ(fakes.log->events(), Events{fakes::kSckStartFailed});
    EXPECT_TRUE(rx.senders_gone());
}

// A system-audio stream that fails with nothing to reopen it leaves its track silent to the end:
// that silence is the output's gap, and no gap before it takes the cause. A reconnecting stream
// leaves its gap's cause to the reopen.
TEST_F(PipelineTest, WithoutReconnectingAFailedSystemStreamEndsItsTrackAsTheOutputsGap) {
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnecting" : "kept as it started");
        fakes::FakePlatform fresh;
        auto [tx, receiver] = watchdog::make_watchdog_channel();
        PipelineOptions options;
        options.mic = false;
        options.system_follow.reconnect = reconnect;
        auto handle = start_capture_pipeline(fresh.platform(), std::move(tx), options);
        ASSERT_TRUE(handle) << handle.error();
        GapCauseNote& note = handle->gap_cause(TrackKind::sys);
        ASSERT_TRUE(fresh.system.fail_stream());
        EXPECT_FALSE(fresh.system.deliver(fakes::FakeDelivery::interleaved({0.5f, 0.5f})));
        EXPECT_EQ(note.end(GapCause::stalled),
                  reconnect ? GapCause::stalled : GapCause::device_gone);
        EXPECT_EQ(note.take(GapCause::stalled), GapCause::stalled);
        EXPECT_EQ(handle->gap_cause(TrackKind::mic).end(GapCause::stalled), GapCause::stalled);
    }
}

TEST(PipelineUndo, MicrophoneFailureBringsSystemAudioDownFirst) {
    const struct {
        const char* name;
        std::function<void(fakes::FakeMicScript&)> script;
        std::string text;
        Events events;
    } cases[] = {
        {"no device",
         [](auto& s) { s.has_device = false; },
         "No default microphone input device found",
         {fakes::kSckStarted, fakes::kSckReleased}},
        {"unsupported format",
         [](auto& s) { s.config.format = SampleFormat::F64; },
         "Unsupported microphone sample format: F64",
         {fakes::kSckStarted, fakes::kMicDeviceOpened, fakes::kSckReleased}},
        {"play error",
         [](auto& s) {
             s.play_error = std::string(platform::device_errors::kPlayDeviceNotAvailable);
         },
         "Failed to start mic stream: the device associated with the stream is no longer "
         "available",
         {fakes::kSckStarted, fakes::kMicDeviceOpened, fakes::kMicBuilt, fakes::kMicReleased,
          fakes::kSckReleased}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakePlatform fresh;
        c.script(fresh.mic.script);
        auto [tx, receiver] = watchdog::make_watchdog_channel();
        auto handle = start_capture_pipeline(fresh.platform(), std::move(tx));
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error(), c.text);
        EXPECT_EQ(fresh.log->events(), c.events);
        EXPECT_FALSE(fresh.system.stream_alive());
        EXPECT_FALSE(fresh.mic.stream_alive());
        EXPECT_TRUE(receiver.senders_gone());
    }
}

}  // namespace
}  // namespace capture
