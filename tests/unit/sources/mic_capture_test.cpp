#include "capture/sources/mic_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "capture/sources/mic_sample.hpp"
#include "fakes/delivery_time_cases.hpp"
#include "fakes/fake_audio_host.hpp"
#include "fakes/ring_contents.hpp"
#include "platform/delivery_time_info.hpp"
#include "platform/device_errors.hpp"

namespace capture::mic {
namespace {

// "e3": appended, as GCC 12 takes "e" + std::to_string(i) for an overlapping copy in a Release
// build.
std::string numbered(const char* prefix, int i) {
    std::string text = prefix;
    text += std::to_string(i);
    return text;
}

using fakes::FakeAudioHost;
using platform::InputConfig;
using platform::SampleFormat;
namespace errors = platform::device_errors;

std::vector<std::uint32_t> bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

class MicTest : public testing::Test {
  protected:
    std::expected<MicCapture, std::string> start(InputConfig config) {
        host.script.config = config;
        return start();
    }
    std::expected<MicCapture, std::string> start() {
        auto [tx, receiver] = watchdog::make_watchdog_channel();
        rx = std::move(receiver);
        return start_mic_capture(host, std::move(tx));
    }

    FakeAudioHost host;
    watchdog::WatchdogReceiver rx;
};

TEST_F(MicTest, StartsWithTheDefaultConfigurationAndRingOfSixtySeconds) {
    auto mic = start({48000, 2, SampleFormat::I16});
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ(mic->sample_rate, 48000u);
    EXPECT_EQ(mic->consumer.capacity(), 60u * 48000u);
    EXPECT_EQ(mic->dropped_samples->load(), 0u);
    ASSERT_TRUE(host.requested_config());
    EXPECT_EQ(host.requested_config()->sample_rate, 48000u);
    EXPECT_EQ(host.requested_config()->channels, 2u);
    EXPECT_TRUE(host.stream_playing());
    EXPECT_FALSE(rx.senders_gone());  // the error callback keeps the sender

    mic->stream.reset();
    EXPECT_FALSE(host.stream_alive());
    EXPECT_TRUE(rx.senders_gone());  // released with the stream
    EXPECT_FALSE(host.deliver(std::vector<std::int16_t>{1, 2}));
}

TEST_F(MicTest, DispatchesEachAcceptedFormatToItsBuilder) {
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
        SCOPED_TRACE(std::string(platform::sample_format_name(format)));
        auto mic = start({44100, 1, format});
        ASSERT_TRUE(mic) << mic.error();
        EXPECT_EQ(host.requested_format(), format);
    }
}

struct StartFailure {
    const char* name;
    std::function<void(fakes::FakeMicScript&)> script;
    std::string expected;
    bool stream_was_built;
};

TEST_F(MicTest, EveryStartFailureHasItsTextAndLeavesNothingRunning) {
    const std::vector<StartFailure> cases = {
        {"no device", [](auto& s) { s.has_device = false; },
         "No default microphone input device found", false},
        {"config error", [](auto& s) { s.config_error = std::string(errors::kDeviceNotAvailable); },
         "Failed to get default mic input config: The requested device is no longer available. "
         "For example, it has been unplugged.",
         false},
        {"config error, backend",
         [](auto& s) { s.config_error = errors::backend_specific("pa_context refused"); },
         "Failed to get default mic input config: A backend-specific error has occurred: "
         "pa_context refused",
         false},
        {"rate 0",
         [](auto& s) {
             s.config = {0, 2, SampleFormat::F32};
         },
         "Unusable default mic input config: sample rate 0 Hz, 2 channels", false},
        {"channels 0",
         [](auto& s) {
             s.config = {48000, 0, SampleFormat::I16};
         },
         "Unusable default mic input config: sample rate 48000 Hz, 0 channels", false},
        {"I32",
         [](auto& s) {
             s.config = {48000, 1, SampleFormat::I32};
         },
         "Unsupported microphone sample format: I32", false},
        {"f32 build",
         [](auto& s) {
             s.config = {48000, 2, SampleFormat::F32};
             s.build_error = std::string(errors::kStreamConfigNotSupported);
         },
         "Failed to build f32 mic input stream: The requested stream configuration is not "
         "supported by the device.",
         false},
        {"i16 build",
         [](auto& s) {
             s.config = {16000, 1, SampleFormat::I16};
             s.build_error = std::string(errors::kInvalidArgument);
         },
         "Failed to build i16 mic input stream: The requested device does not support this "
         "capability (invalid argument)",
         false},
        {"u16 build",
         [](auto& s) {
             s.config = {8000, 4, SampleFormat::U16};
             s.build_error = std::string(errors::kStreamIdOverflow);
         },
         "Failed to build u16 mic input stream: Adding a new stream ID would cause an overflow",
         false},
        {"play", [](auto& s) { s.play_error = std::string(errors::kPlayDeviceNotAvailable); },
         "Failed to start mic stream: the device associated with the stream is no longer "
         "available",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.script = {};
        c.script(host.script);
        auto log_before = host.log()->events().size();
        auto mic = start();
        ASSERT_FALSE(mic);
        EXPECT_EQ(mic.error(), c.expected);
        EXPECT_FALSE(host.stream_alive());
        EXPECT_TRUE(rx.senders_gone()) << "watchdog sender must be released on failure";
        auto events = host.log()->events();
        std::vector<std::string> new_events(events.begin() + log_before, events.end());
        if (c.stream_was_built) {
            EXPECT_EQ(new_events,
                      (std::vector<std::string>{fakes::kMicDeviceOpened, fakes::kMicBuilt,
                                                fakes::kMicReleased}));
        } else {
            EXPECT_EQ(std::count(new_events.begin(), new_events.end(), fakes::kMicBuilt), 0);
        }
    }
}

TEST_F(MicTest, RefusesEveryFormatButF32I16U16ByItsPrintedName) {
    const std::vector<std::pair<SampleFormat, const char*>> refused = {
        {SampleFormat::I8, "I8"},   {SampleFormat::I24, "I24"}, {SampleFormat::I32, "I32"},
        {SampleFormat::I64, "I64"}, {SampleFormat::U8, "U8"},   {SampleFormat::U32, "U32"},
        {SampleFormat::U64, "U64"}, {SampleFormat::F64, "F64"},
    };
    for (const auto& [format, name] : refused) {
        auto mic = start({48000, 2, format});
        ASSERT_FALSE(mic);
        EXPECT_EQ(mic.error(), std::string("Unsupported microphone sample format: ") + name);
        EXPECT_FALSE(host.requested_format()) << name << " must not reach a builder";
        EXPECT_TRUE(rx.senders_gone());
    }
}

TEST(MicSample, SixteenBitConversionsAreExact) {
    EXPECT_EQ(to_f32(std::int16_t{-32768}), -1.0f);
    EXPECT_EQ(to_f32(std::int16_t{0}), 0.0f);
    EXPECT_EQ(to_f32(std::int16_t{32767}), 0.999969482421875f);
    EXPECT_EQ(to_f32(std::int16_t{1}), 0x1p-15f);
    EXPECT_EQ(to_f32(std::uint16_t{0}), -1.0f);
    EXPECT_EQ(to_f32(std::uint16_t{32768}), 0.0f);
    EXPECT_EQ(to_f32(std::uint16_t{65535}), 0.999969482421875f);
    EXPECT_EQ(to_f32(std::uint16_t{32767}), -0x1p-15f);
}

using Block =
    std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>>;

struct ConversionCase {
    const char* name;
    SampleFormat format;
    std::uint16_t channels;
    Block block;
    std::vector<float> expected;
};

TEST_F(MicTest, ConvertsAndAveragesEachFrameToOneSample) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<ConversionCase> cases = {
        {"f32 mono is bit for bit",
         SampleFormat::F32,
         1,
         std::vector<float>{0.1f, -0.0f, 1.5f, -3.25f, nan, 1e-40f},
         {0.1f, -0.0f, 1.5f, -3.25f, nan, 1e-40f}},
        {"f32 stereo", SampleFormat::F32, 2, std::vector<float>{0.5f, 0.25f}, {0.375f}},
        {"f32 stereo keeps negative zero",
         SampleFormat::F32,
         2,
         std::vector<float>{-0.0f, -0.0f},
         {-0.0f}},
        {"f32 three channels",
         SampleFormat::F32,
         3,
         std::vector<float>{1.0f, 2.0f, 4.0f},
         {7.0f / 3.0f}},
        {"i16 stereo",
         SampleFormat::I16,
         2,
         std::vector<std::int16_t>{16384, -16384, 32767, 32767},
         {0.0f, 0.999969482421875f}},
        {"i16 mono",
         SampleFormat::I16,
         1,
         std::vector<std::int16_t>{-32768, 0, 32767},
         {-1.0f, 0.0f, 0.999969482421875f}},
        {"u16 mono",
         SampleFormat::U16,
         1,
         std::vector<std::uint16_t>{0, 32768, 65535},
         {-1.0f, 0.0f, 0.999969482421875f}},
        {"u16 stereo",
         SampleFormat::U16,
         2,
         std::vector<std::uint16_t>{0, 65535},
         {-0.0000152587890625f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mic = start({48000, c.channels, c.format});
        ASSERT_TRUE(mic) << mic.error();
        const bool delivered = std::visit(
            [&](const auto& block) {
                using Sample = typename std::decay_t<decltype(block)>::value_type;
                return host.deliver(std::span<const Sample>(block));
            },
            c.block);
        ASSERT_TRUE(delivered);
        EXPECT_EQ(bits(fakes::drain(mic->consumer)), bits(c.expected));
        EXPECT_EQ(mic->dropped_samples->load(), 0u);
    }
}

TEST_F(MicTest, BlocksLargerThanTheScratchBufferAreConvertedWhole) {
    auto mic = start({48000, 2, SampleFormat::I16});
    ASSERT_TRUE(mic) << mic.error();
    std::vector<std::int16_t> big;
    std::vector<float> expected;
    for (int i = 0; i < 10000; ++i) {
        const auto v = static_cast<std::int16_t>(i - 5000);
        big.insert(big.end(), {v, v});
        expected.push_back(to_f32(v));
    }
    ASSERT_TRUE(host.deliver(big));
    EXPECT_EQ(fakes::drain(mic->consumer), expected);

    std::vector<std::int16_t> small(2 * 512, 16384);
    ASSERT_TRUE(host.deliver(small));
    EXPECT_EQ(fakes::drain(mic->consumer), std::vector<float>(512, 0.5f));
}

TEST_F(MicTest, FullRingStoresTheLeadingSamplesAndCountsTheRest) {
    // At 10 Hz the ring holds 600 samples: after 500 frames of filler, room for 100 is left.
    for (auto [format, channels] :
         {std::pair{SampleFormat::F32, 1}, std::pair{SampleFormat::F32, 2},
          std::pair{SampleFormat::I16, 1}}) {
        SCOPED_TRACE(std::string(platform::sample_format_name(format)) + " x" +
                     std::to_string(channels));
        auto mic = start({10, static_cast<std::uint16_t>(channels), format});
        ASSERT_TRUE(mic) << mic.error();
        // Each frame carries one value on every channel, in the stream's own sample type.
        auto deliver_frames = [&](const std::vector<float>& values) {
            if (format == SampleFormat::F32) {
                std::vector<float> block;
                for (float v : values) block.insert(block.end(), std::size_t(channels), v);
                return host.deliver(block);
            }
            std::vector<std::int16_t> block;
            for (float v : values) block.push_back(static_cast<std::int16_t>(v * 32768.0f));
            return host.deliver(block);
        };
        std::vector<float> ramp;
        for (int i = 0; i < 480; ++i) ramp.push_back(static_cast<float>(i) / 1024.0f);

        ASSERT_TRUE(deliver_frames(std::vector<float>(500, 0.0f)));
        ASSERT_TRUE(deliver_frames(ramp));
        EXPECT_EQ(mic->dropped_samples->load(), 380u);
        ASSERT_TRUE(deliver_frames(ramp));
        EXPECT_EQ(mic->dropped_samples->load(), 860u);  // a running total

        auto stored = fakes::drain(mic->consumer);
        ASSERT_EQ(stored.size(), 600u);
        EXPECT_EQ(std::vector<float>(stored.begin(), stored.begin() + 500),
                  std::vector<float>(500, 0.0f));
        EXPECT_EQ(std::vector<float>(stored.begin() + 500, stored.end()),
                  std::vector<float>(ramp.begin(), ramp.begin() + 100));
    }
}

TEST_F(MicTest, TrailingPartialFrameIsIgnoredAndEmptyBlockPushesNothing) {
    auto mic = start({48000, 2, SampleFormat::F32});
    ASSERT_TRUE(mic) << mic.error();
    ASSERT_TRUE(host.deliver(std::vector<float>{1, 1, 2, 2, 3, 3, 99}));
    EXPECT_EQ(fakes::drain(mic->consumer), (std::vector<float>{1, 2, 3}));
    ASSERT_TRUE(host.deliver(std::vector<float>{}));
    ASSERT_TRUE(host.deliver(std::vector<float>{5}));  // less than one frame
    EXPECT_EQ(mic->consumer.available(), 0u);
    EXPECT_EQ(mic->dropped_samples->load(), 0u);

    auto mono = start({48000, 1, SampleFormat::F32});
    ASSERT_TRUE(mono) << mono.error();
    ASSERT_TRUE(host.deliver(std::vector<float>{}));
    EXPECT_EQ(mono->consumer.available(), 0u);
    EXPECT_EQ(mono->dropped_samples->load(), 0u);
}

TEST_F(MicTest, StreamErrorPrintsItsLineAndSendsTheEvent) {
    const std::vector<std::pair<SampleFormat, std::string>> words = {
        {SampleFormat::F32, "f32"}, {SampleFormat::I16, "i16"}, {SampleFormat::U16, "u16"}};
    for (const auto& [format, word] : words) {
        auto mic = start({48000, 2, format});
        ASSERT_TRUE(mic) << mic.error();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(host.raise_error(std::string(errors::kDeviceNotAvailable)));
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            "[fake mic " + word + " error] " + std::string(errors::kDeviceNotAvailable) + "\n");
        auto event = rx.try_recv();
        ASSERT_TRUE(event);
        EXPECT_EQ(std::get<watchdog::MicStreamError>(*event).text, errors::kDeviceNotAvailable);
        EXPECT_TRUE(host.stream_alive()) << "an error leaves the stream alone";
    }
}

TEST_F(MicTest, StreamErrorWithFullOrClosedChannelStillPrintsAndReturns) {
    auto mic = start({48000, 1, SampleFormat::F32});
    ASSERT_TRUE(mic) << mic.error();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(host.raise_error(numbered("e", i)));
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("[fake mic f32 error] e8\n"), std::string::npos);
    EXPECT_EQ(rx.queued(), watchdog::kWatchdogCapacity);
    for (int i = 0; i < 8; ++i) {
        auto event = rx.try_recv();
        ASSERT_TRUE(event);
        EXPECT_EQ(std::get<watchdog::MicStreamError>(*event).text, numbered("e", i));
    }

    rx = watchdog::WatchdogReceiver();  // closes the channel
    testing::internal::CaptureStderr();
    ASSERT_TRUE(host.raise_error("late"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[fake mic f32 error] late\n");
    EXPECT_TRUE(host.stream_alive());
}

TEST_F(MicTest, BlocksFromTheAudioThreadReachTheDrainingThread) {
    auto mic = start({48000, 2, SampleFormat::U16});
    ASSERT_TRUE(mic) << mic.error();
    constexpr int kBlocks = 200;
    std::thread audio([&] {
        std::vector<std::uint16_t> block(2 * 256, 32768);
        for (int i = 0; i < kBlocks; ++i) host.deliver(block);
    });
    std::size_t received = 0;
    std::vector<float> chunk(256);
    while (received < kBlocks * 256u) {
        if (mic->consumer.pop_block(chunk)) {
            received += chunk.size();
            EXPECT_EQ(chunk, std::vector<float>(256, 0.0f));
        } else {
            std::this_thread::yield();
        }
    }
    audio.join();
    EXPECT_EQ(mic->dropped_samples->load(), 0u);
}

}  // namespace
}  // namespace capture::mic

namespace capture::mic {
namespace {

std::chrono::steady_clock::time_point g_arrival;
std::chrono::steady_clock::time_point fake_arrival() {
    return g_arrival;
}

// Every block, converted or not and whatever the ring took, leaves one mark with the ring's end,
// the running drop count and the block's arrival, less what the backend says its server held
// back.
TEST(MicMarks, EveryBlockIsMarkedWithItsEndDropsAndArrival) {
    fakes::FakeAudioHost host;
    host.script.config = {10, 2, platform::SampleFormat::I16};  // a ring of 600 frames
    auto [tx, rx] = watchdog::make_watchdog_channel();
    auto mic = start_mic_capture(host, std::move(tx), {}, {}, &fake_arrival);
    ASSERT_TRUE(mic) << mic.error();
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(7));
    const struct {
        std::size_t frames;
        std::uint64_t end;
        std::uint64_t dropped;
        std::chrono::microseconds held_back;
    } steps[] = {{500, 500, 0, {}},
                 {0, 500, 0, {}},
                 {150, 600, 50, std::chrono::microseconds(2500)},
                 {10, 600, 60, {}}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        g_arrival = t0 + std::chrono::milliseconds(10 * i);
        platform::DeliveryTimeInfo held_back;
        held_back.latency = steps[i].held_back;
        ASSERT_TRUE(host.deliver(std::vector<std::int16_t>(2 * steps[i].frames, 100), held_back));
        DeliveryMark mark;
        ASSERT_TRUE(mic->consumer.pop_mark(mark)) << i;
        EXPECT_EQ(mark.end, steps[i].end) << i;
        EXPECT_EQ(mark.dropped, steps[i].dropped) << i;
        EXPECT_EQ(mark.at, g_arrival - steps[i].held_back) << i;
    }
}

// The timing the backend hands with a block places its mark, and says whether the server's clock
// placed it.
TEST(MicMarks, TheTimingHandedWithABlockPlacesItsMark) {
    fakes::FakeAudioHost host;
    auto [tx, rx] = watchdog::make_watchdog_channel();
    auto mic = start_mic_capture(host, std::move(tx), {}, {}, &fake_arrival);
    ASSERT_TRUE(mic) << mic.error();
    g_arrival = std::chrono::steady_clock::time_point(std::chrono::seconds(7));
    for (const auto& c : fakes::delivery_time_cases(g_arrival)) {
        ASSERT_TRUE(host.deliver(std::vector<float>(4, 0.5f), c.timing)) << c.what;
        DeliveryMark mark;
        ASSERT_TRUE(mic->consumer.pop_mark(mark)) << c.what;
        EXPECT_EQ(mark.at, c.marked_at) << c.what;
        EXPECT_EQ(mark.on_server_clock, c.on_server_clock) << c.what;
    }
}

// A stream that replaces another on the same ring: nothing of it reaches the ring until it is
// live, then its newest block from before goes first (so the two streams overlap rather than
// leave a fragment of gap), marked with its own arrival and announcing the stream's rate; the
// rate is announced once.
TEST(MicMarks, AReplacingStreamHoldsItsNewestBlockUntilLiveAndAnnouncesItsRate) {
    fakes::FakeAudioHost host;
    host.script.config = {16000, 2, platform::SampleFormat::I16};
    auto [producer, consumer] = make_sample_ring(1000);
    auto live = std::make_shared<std::atomic<bool>>(false);
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = watchdog::make_watchdog_channel();
    StreamParts parts{std::make_shared<SampleProducer>(std::move(producer)),
                      make_health_counter(),
                      std::move(tx),
                      "fake",
                      &fake_arrival,
                      {},
                      0,
                      live,
                      delivered};
    auto opened = reopen_mic_stream(host, {}, std::move(parts));
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(opened->rate, 16000u);
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(7));
    const auto block = [](std::int16_t value) { return std::vector<std::int16_t>(2 * 3, value); };
    g_arrival = t0;
    EXPECT_FALSE(delivered->load());
    ASSERT_TRUE(host.deliver(block(8192)));
    EXPECT_TRUE(delivered->load()) << "the stream it replaces may go now";
    g_arrival = t0 + std::chrono::milliseconds(10);
    ASSERT_TRUE(host.deliver(block(16384)));
    EXPECT_EQ(consumer.available(), 0u);
    live->store(true);
    g_arrival = t0 + std::chrono::milliseconds(20);
    ASSERT_TRUE(host.deliver(block(-16384)));
    g_arrival = t0 + std::chrono::milliseconds(30);
    ASSERT_TRUE(host.deliver(block(-8192)));
    EXPECT_EQ(fakes::drain(consumer),
              (std::vector<float>{0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, -0.25f, -0.25f, -0.25f}));
    const struct {
        std::uint64_t end;
        std::chrono::milliseconds at;
        std::uint32_t stream_rate;
    } marks[] = {{3, std::chrono::milliseconds(10), 16000},
                 {6, std::chrono::milliseconds(20), 0},
                 {9, std::chrono::milliseconds(30), 0}};
    for (const auto& expected : marks) {
        DeliveryMark mark;
        ASSERT_TRUE(consumer.pop_mark(mark));
        EXPECT_EQ(mark.end, expected.end);
        EXPECT_EQ(mark.at, t0 + expected.at);
        EXPECT_EQ(mark.stream_rate, expected.stream_rate);
    }
    DeliveryMark none;
    EXPECT_FALSE(consumer.pop_mark(none));
}

}  // namespace
}  // namespace capture::mic
