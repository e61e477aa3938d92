// The free functions of the public API: the summary's words, the rates the command line may ask
// for, and where the library's lines go.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "capture/log.hpp"
#include "capture/recorder.hpp"
#include "capture/recorder/recorder_access.hpp"
#include "fakes/fake_platform.hpp"
#include "util/console.hpp"

namespace capture {
namespace {

TEST(PublicWords, EachGapCauseAndChangeReasonHasTheSummarysWord) {
    const std::pair<TrackGap::Cause, std::string_view> causes[] = {
        {TrackGap::Cause::LateStart, "late_start"},
        {TrackGap::Cause::DeviceGone, "device_gone"},
        {TrackGap::Cause::ServerRestart, "server_restart"},
        {TrackGap::Cause::RingFull, "ring_full"},
        {TrackGap::Cause::Stalled, "stalled"},
        {TrackGap::Cause::Paused, "paused"},
        {TrackGap::Cause::DeviceChanged, "device_changed"},
    };
    for (const auto& [cause, word] : causes) EXPECT_EQ(to_string(cause), word);

    const std::pair<DeviceChange::Reason, std::string_view> reasons[] = {
        {DeviceChange::Reason::DefaultChanged, "default changed"},
        {DeviceChange::Reason::Reconnected, "reconnected"},
        {DeviceChange::Reason::Stalled, "stalled"},
        {DeviceChange::Reason::ServerRestarted, "server restarted"},
    };
    for (const auto& [reason, word] : reasons) EXPECT_EQ(to_string(reason), word);
}

TEST(RateSupported, RatesFrom8000To48000HzThatTheConverterReachesFrom48kHz) {
    for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
        EXPECT_TRUE(rate_supported(rate)) << rate;
    }
    for (std::uint32_t rate : {0u, 7999u, 48001u, 96000u}) {
        EXPECT_FALSE(rate_supported(rate)) << rate;
    }
}

// Lines from whichever thread prints them.
class GatheredLines {
  public:
    LogSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Standard error again however a test ends; declared after what the sink refers to.
struct DefaultSinkAtExit {
    ~DefaultSinkAtExit() { set_log_sink({}); }
};

// What a microphone's stream error prints, with the sink set or not: the line, and what reached
// standard error meanwhile.
struct ErrorOutput {
    std::vector<std::string> to_sink;
    std::string to_stderr;
};

ErrorOutput print_a_stream_error(GatheredLines& gathered) {
    fakes::FakePlatform fakes;
    RecorderOptions options;
    options.record_system = false;
    options.follow = false;
    options.sample_sink = [](Track, std::span<const float>) {};
    auto recording = RecordingAccess::start(options, fakes.platform());
    EXPECT_TRUE(recording) << recording.error();
    if (!recording) return {};
    testing::internal::CaptureStderr();
    // The fake reports the error on this thread: its line is printed once this returns.
    EXPECT_TRUE(fakes.mic.raise_error("unplugged"));
    ErrorOutput output;
    output.to_stderr = testing::internal::GetCapturedStderr();
    (void)recording->stop();
    output.to_sink = gathered.take();
    return output;
}

TEST(LogSink, TheLibrarysLinesGoToTheSinkAndToStandardErrorOnceItIsCleared) {
    GatheredLines gathered;
    const DefaultSinkAtExit restore;

    set_log_sink(gathered.sink());
    const ErrorOutput sunk = print_a_stream_error(gathered);
    EXPECT_EQ(sunk.to_stderr, "");
    ASSERT_EQ(sunk.to_sink.size(), 1u);
    const std::string& line = sunk.to_sink[0];
    EXPECT_TRUE(line.ends_with("unplugged")) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;

    set_log_sink({});
    const ErrorOutput printed = print_a_stream_error(gathered);
    EXPECT_TRUE(printed.to_sink.empty());
    EXPECT_EQ(printed.to_stderr, line + "\n");
}

TEST(LogSink, AReplacedSinkIsReleasedAndAThrowingOneEndsNothing) {
    const DefaultSinkAtExit restore;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    set_log_sink([held = std::move(held)](std::string_view) { ++*held; });
    print_line("counted");
    EXPECT_EQ(*watched.lock(), 1);
    set_log_sink([](std::string_view) { throw std::runtime_error("sink failed"); });
    // Nothing keeps the first sink once it is replaced.
    EXPECT_TRUE(watched.expired());
    EXPECT_NO_THROW(print_line("dropped"));
}

TEST(LogSink, WhileTheSinkIsReplacedEachLineOfEachThreadArrivesOnce) {
    GatheredLines first;
    GatheredLines second;
    const DefaultSinkAtExit restore;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    auto line_of = [](int thread, int i) {
        return "thread " + std::to_string(thread) + " line " + std::to_string(i);
    };
    set_log_sink(first.sink());
    testing::internal::CaptureStderr();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &line_of] {
                for (int i = 0; i < kLines; ++i) print_line(line_of(t, i));
            });
        }
        // Back and forth while they print: no line may be lost, doubled or sent to stderr.
        for (int swap = 0; swap < 50; ++swap) {
            set_log_sink(swap % 2 == 0 ? second.sink() : first.sink());
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> lines = first.take();
    for (std::string& line : second.take()) lines.push_back(std::move(line));
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) expected.push_back(line_of(t, i));
    }
    std::ranges::sort(lines);
    std::ranges::sort(expected);
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace capture
