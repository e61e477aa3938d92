#include "capture/recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/recorder/recorder_access.hpp"
#include "fakes/fake_delivery.hpp"
#include "fakes/fake_platform.hpp"
#include "fakes/test_files.hpp"

namespace capture {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to 10 s; the mixer thread runs on the real clock.
template <class Done>
bool eventually(Done done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The fakes deliver faster than a live source would; the recording's clock runs as a live
// source's deliveries say: it starts with the recording and moves 20 ms with each block.
std::atomic<std::int64_t> paced_ns{0};

std::chrono::steady_clock::time_point paced_clock() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(paced_ns.load()));
}

std::expected<Recording, std::string> start_paced(RecorderOptions options,
                                                  fakes::FakePlatform& fakes) {
    paced_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    return RecordingAccess::start(std::move(options), fakes.platform(), &paced_clock);
}

// One 20 ms block of each source: 48 kHz mono microphone, 48 kHz stereo system audio.
void deliver_block(fakes::FakePlatform& fakes, float mic_value, float sys_value, bool sys = true) {
    paced_ns += std::chrono::nanoseconds(20ms).count();
    ASSERT_TRUE(fakes.mic.deliver(std::vector<float>(960, mic_value)));
    if (!sys) return;
    auto delivery = fakes::FakeDelivery::interleaved(std::vector<float>(1920, sys_value));
    ASSERT_TRUE(fakes.system.deliver(delivery));
}

// Delivers a block every 5 ms, as a live source would, until the first level publication
// (about 250 ms in); returns the number of blocks.
int deliver_until_levels(fakes::FakePlatform& fakes, const Recording& recording, bool sys = true) {
    int blocks = 0;
    eventually([&] {
        deliver_block(fakes, 0.5f, 0.25f, sys);
        ++blocks;
        return recording.levels().sequence > 0;
    });
    return blocks;
}

void deliver_one_second(fakes::FakePlatform& fakes, float mic_value, float sys_value) {
    for (int block = 0; block < 50; ++block) deliver_block(fakes, mic_value, sys_value);
}

struct Collected {
    std::mutex mutex;
    std::vector<float> mic;
    std::vector<float> sys;
};

TEST(Recorder, SampleSinkLifecycleFromStartToSummary) {
    fakes::FakePlatform fakes;
    auto collected = std::make_shared<Collected>();
    RecorderOptions options;
    // Not followed: the microphone's error below ends its track.
    options.follow = false;
    options.sample_sink = [collected](Track track, std::span<const float> samples) {
        std::lock_guard lock(collected->mutex);
        auto& to = track == Track::Mic ? collected->mic : collected->sys;
        to.insert(to.end(), samples.begin(), samples.end());
    };
    auto recording = start_paced(options, fakes);
    ASSERT_TRUE(recording) << recording.error();
    EXPECT_TRUE(fakes.mic.stream_playing());
    EXPECT_TRUE(fakes.system.stream_alive());
    EXPECT_EQ(recording->levels().sequence, 0u);
    EXPECT_FALSE(recording->health(Track::System).since_last_delivery);

    const int blocks = deliver_until_levels(fakes, *recording);
    const LevelSnapshot levels = recording->levels();
    ASSERT_GT(levels.sequence, 0u);
    EXPECT_GT(levels.mic.peak, 0.4f);
    EXPECT_GT(levels.system.peak, 0.2f);
    EXPECT_LE(levels.mic.rms, levels.mic.peak);
    const TrackHealth sys = recording->health(Track::System);
    EXPECT_TRUE(sys.recorded);
    ASSERT_TRUE(sys.since_last_delivery);
    EXPECT_LT(*sys.since_last_delivery, 10s);
    EXPECT_EQ(sys.dropped_samples, 0u);

    ASSERT_TRUE(fakes.mic.raise_error("The requested device is no longer available."));
    auto event = recording->next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, Event::Kind::DeviceError);
    EXPECT_EQ(event->track, Track::Mic);
    EXPECT_EQ(event->text, "microphone error: The requested device is no longer available.");
    EXPECT_FALSE(recording->next_event());

    const Summary summary = recording->stop();
    EXPECT_FALSE(fakes.mic.stream_alive());
    EXPECT_FALSE(fakes.system.stream_alive());
    ASSERT_EQ(summary.tracks.size(), 2u);
    const TrackSummary& mic = summary.tracks[0];
    const TrackSummary& system = summary.tracks[1];
    EXPECT_EQ(mic.track, Track::Mic);
    EXPECT_EQ(system.track, Track::System);
    // Every 20 ms block converted to 320 samples at 16 kHz.
    EXPECT_EQ(mic.samples, 320u * blocks);
    EXPECT_EQ(system.samples, 320u * blocks);
    EXPECT_DOUBLE_EQ(mic.seconds, blocks * 0.02);
    EXPECT_EQ(collected->mic.size(), mic.samples);
    EXPECT_EQ(collected->sys.size(), system.samples);
    EXPECT_TRUE(mic.path.empty());
    EXPECT_EQ(mic.device, "default");  // the fakes list no devices
    EXPECT_TRUE(mic.complete && system.complete);
    EXPECT_EQ(mic.warnings, std::vector<std::string>{
                                "microphone error: The requested device is no longer available."});
}

TEST(Recorder, OneTrackInSixteenBitFilesAtAnotherRate) {
    fakes::FakePlatform fakes;
    test::TempDir dir;
    RecorderOptions options;
    options.record_system = false;
    options.mic_path = dir.file("m.wav");
    options.system_path = dir.file("s.wav");
    options.format = OutputFormat::S16;
    options.rate = 8000;
    auto recording = start_paced(options, fakes);
    ASSERT_TRUE(recording) << recording.error();
    EXPECT_FALSE(fakes.system.stream_alive());
    EXPECT_FALSE(recording->health(Track::System).recorded);
    const int blocks = deliver_until_levels(fakes, *recording, false);
    ASSERT_GT(recording->levels().sequence, 0u);
    const Summary summary = recording->stop();
    ASSERT_EQ(summary.tracks.size(), 1u);
    const std::uint64_t samples = 160u * blocks;  // 20 ms at 8 kHz
    EXPECT_EQ(summary.tracks[0].samples, samples);
    EXPECT_EQ(summary.tracks[0].rate, 8000u);
    EXPECT_FALSE(std::filesystem::exists(options.system_path));
    // No length: the 44-byte header with the 36 bytes of room for RF64 in front of its fmt chunk.
    const auto bytes = test::read_bytes(options.mic_path);
    ASSERT_EQ(bytes.size(), 80u + 2 * samples);
    EXPECT_EQ(test::u32_at(bytes, 60), 8000u);
    EXPECT_EQ(test::u32_at(bytes, 76), 2 * samples);
}

// Beyond full scale: 16-bit files clip, counted per track in the health and the summary, with one
// warning per track; float files keep the values and count nothing.
TEST(Recorder, ClippingIn16BitIsCountedAndWarnedOncePerTrack) {
    for (const OutputFormat format : {OutputFormat::S16, OutputFormat::F32}) {
        SCOPED_TRACE(format == OutputFormat::S16 ? "s16" : "f32");
        fakes::FakePlatform fakes;
        test::TempDir dir;
        RecorderOptions options;
        options.mic_path = dir.file("m.wav");
        options.system_path = dir.file("s.wav");
        options.format = format;
        auto recording = start_paced(options, fakes);
        ASSERT_TRUE(recording) << recording.error();
        // The microphone far beyond full scale, the system audio well within it.
        for (int block = 0; block < 100; ++block) deliver_block(fakes, 1.5f, 0.25f);
        ASSERT_TRUE(eventually([&] { return recording->health(Track::Mic).samples_written > 0; }));
        std::vector<Event> clipped;
        eventually([&] {
            while (auto event = recording->next_event()) {
                if (event->kind == Event::Kind::Clipped) clipped.push_back(*event);
            }
            return format == OutputFormat::F32 || !clipped.empty();
        });
        deliver_one_second(fakes, 1.5f, 0.25f);
        const Summary summary = recording->stop();
        const TrackSummary& mic = summary.tracks[0];
        const TrackSummary& sys = summary.tracks[1];
        EXPECT_EQ(sys.clipped_samples, 0u);
        if (format == OutputFormat::F32) {
            EXPECT_EQ(mic.clipped_samples, 0u);
            EXPECT_TRUE(clipped.empty());
            continue;
        }
        // All but the converter's first ramp.
        EXPECT_GT(mic.clipped_samples, mic.samples * 9 / 10) << mic.samples;
        EXPECT_LE(mic.clipped_samples, mic.samples);
        ASSERT_EQ(clipped.size(), 1u);  // once, though it went on clipping
        EXPECT_EQ(clipped[0].track, Track::Mic);
        EXPECT_NE(clipped[0].text.find("16-bit"), std::string::npos) << clipped[0].text;
        EXPECT_EQ(std::count(mic.warnings.begin(), mic.warnings.end(), clipped[0].text), 1);
    }
}

// A file that stops growing: the summary counts the samples its header holds and marks it
// incomplete, in either format.
TEST(Recorder, SummaryCountsWhatTheFileHoldsWhenWritingFails) {
    if (!test::FileSizeLimit::kAvailable) GTEST_SKIP() << "no file-size limit";
    struct Case {
        OutputFormat format;
        std::size_t header_bytes;
        std::size_t data_size_offset;
        std::size_t bytes_per_sample;
    };
    // No length: each header has the 36 bytes of room for RF64 (and a float one its fact chunk).
    for (const Case c :
         {Case{OutputFormat::F32, 116, 112, 4}, Case{OutputFormat::S16, 80, 76, 2}}) {
        SCOPED_TRACE(c.bytes_per_sample);
        fakes::FakePlatform fakes;
        test::TempDir dir;
        RecorderOptions options;
        options.record_system = false;
        options.mic_path = dir.file("m.wav");
        options.system_path = dir.file("s.wav");
        options.format = c.format;
        constexpr std::size_t kRoom = 4096;  // half of the first write-out fits
        test::FileSizeLimit limit(c.header_bytes + kRoom);
        auto recording = start_paced(options, fakes);
        ASSERT_TRUE(recording) << recording.error();
        // Well past the first two write-outs.
        ASSERT_TRUE(eventually([&] {
            deliver_block(fakes, 0.5f, 0.25f, false);
            return recording->health(Track::Mic).samples_written >= 3 * 8192 / c.bytes_per_sample;
        }));
        // The failure shows at once, as an event naming where the file stopped.
        std::optional<Event> failed;
        ASSERT_TRUE(eventually([&] {
            while (auto event = recording->next_event()) {
                if (event->kind == Event::Kind::WriteFailed) failed = event;
            }
            return failed.has_value();
        }));
        EXPECT_EQ(failed->track, Track::Mic);
        EXPECT_EQ(failed->text, "file size limit reached: mic file stopped at 0.1 s");
        const Summary summary = recording->stop();
        ASSERT_EQ(summary.tracks.size(), 1u);
        EXPECT_EQ(summary.tracks[0].samples, kRoom / c.bytes_per_sample);
        EXPECT_FALSE(summary.tracks[0].complete);
        EXPECT_EQ(summary.tracks[0].error, "File too large");
        EXPECT_EQ(summary.tracks[0].warnings,
                  std::vector<std::string>{"file size limit reached: mic file stopped at 0.1 s"});
        const auto bytes = test::read_bytes(options.mic_path);
        ASSERT_EQ(bytes.size(), c.header_bytes + kRoom);
        EXPECT_EQ(test::u32_at(bytes, c.data_size_offset), kRoom);
    }
}

TEST(Recorder, LengthCapsEachTrackExactly) {
    fakes::FakePlatform fakes;
    test::TempDir dir;
    RecorderOptions options;
    options.mic_path = dir.file("m.wav");
    options.system_path = dir.file("s.wav");
    options.length = 110ms;  // not a whole number of 20 ms blocks
    auto recording = start_paced(options, fakes);
    ASSERT_TRUE(recording) << recording.error();
    deliver_one_second(fakes, 0.5f, 0.25f);
    ASSERT_TRUE(eventually([&] {
        return recording->health(Track::Mic).samples_written == 1760 &&
               recording->health(Track::System).samples_written == 1760;
    }));
    EXPECT_EQ(recording->health(Track::Mic).samples_wanted, 1760u);
    const Summary summary = recording->stop();
    for (const TrackSummary& track : summary.tracks) {
        EXPECT_EQ(track.samples, 1760u);
        EXPECT_EQ(test::read_bytes(track.path).size(), 80u + 4 * 1760);
    }
}

TEST(Recorder, TwoChannelsWriteOneFileWithTheMicrophoneLeft) {
    fakes::FakePlatform fakes;
    test::TempDir dir;
    RecorderOptions options;
    options.mic_path = dir.file("m.wav");
    options.system_path = dir.file("s.wav");
    options.channels = 2;
    options.stereo_path = dir.file("both.wav");
    options.length = 110ms;
    auto recording = start_paced(options, fakes);
    ASSERT_TRUE(recording) << recording.error();
    deliver_one_second(fakes, 0.5f, 0.25f);
    ASSERT_TRUE(eventually([&] {
        return recording->health(Track::Mic).samples_written == 1760 &&
               recording->health(Track::System).samples_written == 1760;
    }));
    const Summary summary = recording->stop();
    ASSERT_TRUE(summary.file);
    EXPECT_EQ(summary.file->path, options.stereo_path);
    EXPECT_EQ(summary.file->frames, 1760u);
    EXPECT_DOUBLE_EQ(summary.file->seconds, 0.11);
    EXPECT_TRUE(summary.file->complete);
    ASSERT_EQ(summary.tracks.size(), 2u);
    for (const TrackSummary& track : summary.tracks) {
        EXPECT_EQ(track.path, options.stereo_path);
        EXPECT_EQ(track.channel, track.track == Track::Mic ? 1u : 2u);
        EXPECT_EQ(track.samples, 1760u);
        EXPECT_TRUE(track.complete);
    }
    EXPECT_FALSE(std::filesystem::exists(options.mic_path));
    EXPECT_FALSE(std::filesystem::exists(options.system_path));
    const auto bytes = test::read_bytes(options.stereo_path);
    ASSERT_EQ(bytes.size(), 68u + 8 * 1760);
    // Past the converter's start: the microphone's level on the left, system audio's right.
    EXPECT_NEAR(test::f32_at(bytes, 68 + 8 * 1500), 0.5f, 0.01f);
    EXPECT_NEAR(test::f32_at(bytes, 68 + 8 * 1500 + 4), 0.25f, 0.01f);
}

TEST(Recorder, ChannelOptionsThatCannotWorkAreRefusedBeforeAnythingStarts) {
    struct Case {
        const char* name;
        std::uint16_t channels;
        bool mic, sys, sink;
        const char* mentions;
    };
    const Case cases[] = {
        {"no such count", 3, true, true, false, "channel count 3"},
        {"none", 0, true, true, false, "channel count 0"},
        {"microphone only", 2, true, false, false, "both tracks"},
        {"system audio only", 2, false, true, false, "both tracks"},
        {"a sample sink", 2, true, true, true, "sample sink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakePlatform fakes;
        test::TempDir dir;
        RecorderOptions options;
        options.channels = c.channels;
        options.record_mic = c.mic;
        options.record_system = c.sys;
        options.stereo_path = dir.file("both.wav");
        if (c.sink) options.sample_sink = [](Track, std::span<const float>) {};
        auto recording = start_paced(options, fakes);
        ASSERT_FALSE(recording);
        EXPECT_NE(recording.error().find(c.mentions), std::string::npos) << recording.error();
        EXPECT_FALSE(fakes.system.stream_alive());
        EXPECT_FALSE(std::filesystem::exists(options.stereo_path));
    }
}

#ifndef _WIN32
// A name already taken is never overwritten unless asked, a link never written through: start
// fails with kFileInTheWay and what was there keeps its bytes. Asked to, a regular file is
// replaced.
TEST(Recorder, FilesInTheWayAreLeftAloneUnlessARegularFileMayBeReplaced) {
    enum class At { File, LinkToFile, DanglingLink };
    struct Case {
        At at;
        bool overwrite;
        bool starts;
    };
    for (const Case c : {Case{At::File, false, false}, Case{At::LinkToFile, false, false},
                         Case{At::DanglingLink, false, false}, Case{At::File, true, true},
                         Case{At::LinkToFile, true, false}, Case{At::DanglingLink, true, false}}) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.at) << " " << c.overwrite);
        fakes::FakePlatform fakes;
        test::TempDir dir;
        RecorderOptions options;
        options.record_system = false;
        options.mic_path = dir.file("m.wav");
        options.overwrite = c.overwrite;
        const std::string target = dir.file("target.txt");
        if (c.at != At::DanglingLink) {
            std::ofstream(c.at == At::File ? options.mic_path : target) << "keep";
        }
        if (c.at != At::File) std::filesystem::create_symlink(target, options.mic_path);
        auto recording = start_paced(options, fakes);
        ASSERT_EQ(recording.has_value(), c.starts);
        if (!c.starts) {
            EXPECT_TRUE(recording.error().starts_with(kFileInTheWay)) << recording.error();
            if (c.at != At::DanglingLink) {
                EXPECT_EQ(test::read_bytes(c.at == At::File ? options.mic_path : target).size(),
                          4u);
            }
            EXPECT_EQ(std::filesystem::exists(target), c.at == At::LinkToFile);
            continue;
        }
        (void)recording->stop();
        // No length: room for RF64, and the fact chunk.
        EXPECT_EQ(test::read_bytes(options.mic_path).size(), 116u);
    }
}
#endif

TEST(Recorder, FailedStartLeavesNothingRunningAndNoFile) {
    fakes::FakePlatform fakes;
    test::TempDir dir;
    RecorderOptions options;
    options.mic_path = dir.file("m.wav");
    options.system_path = dir.file("s.wav");
    fakes.mic.script.has_device = false;
    auto recording = start_paced(options, fakes);
    ASSERT_FALSE(recording);
    EXPECT_EQ(recording.error(), "No default microphone input device found");
    EXPECT_FALSE(fakes.system.stream_alive());
    EXPECT_FALSE(std::filesystem::exists(options.mic_path));
    EXPECT_FALSE(std::filesystem::exists(options.system_path));

    options.record_mic = options.record_system = false;
    EXPECT_FALSE(start_paced(options, fakes));
}

TEST(Recorder, AFileThatCannotBeCreatedLeavesNoFileOfTheRun) {
    // The microphone's file is opened first: the system file's failure must take it away too.
    struct Case {
        bool system_fails;
        const char* failing;
    };
    for (const Case c : {Case{true, "s.wav"}, Case{false, "m.wav"}}) {
        SCOPED_TRACE(c.failing);
        fakes::FakePlatform fakes;
        test::TempDir dir;
        RecorderOptions options;
        options.mic_path = dir.file(c.system_fails ? "m.wav" : "missing/m.wav");
        options.system_path = dir.file(c.system_fails ? "missing/s.wav" : "s.wav");
        auto recording = start_paced(options, fakes);
        ASSERT_FALSE(recording);
        EXPECT_TRUE(recording.error().starts_with(kCannotCreate)) << recording.error();
        EXPECT_NE(recording.error().find(c.failing), std::string::npos) << recording.error();
        EXPECT_FALSE(std::filesystem::exists(options.mic_path));
        EXPECT_FALSE(std::filesystem::exists(options.system_path));
        EXPECT_FALSE(fakes.system.stream_alive());
    }
}

TEST(Recorder, SilenceAndNoDeliveryWarnAsEvents) {
    // Nothing is ever delivered: after 10 s both tracks count as silent, and system audio as
    // stalled after 2 s. Only the 2 s warning is awaited here.
    fakes::FakePlatform fakes;
    test::TempDir dir;
    RecorderOptions options;
    options.mic_path = dir.file("m.wav");
    options.system_path = dir.file("s.wav");
    auto recording = start_paced(options, fakes);
    ASSERT_TRUE(recording) << recording.error();
    std::optional<Event> event;
    ASSERT_TRUE(eventually([&] { return (event = recording->next_event()).has_value(); }));
    EXPECT_EQ(event->kind, Event::Kind::NoDelivery);
    EXPECT_EQ(event->track, Track::System);
    // Deliveries again: the condition ends, said once, and the summary's warning knows when.
    std::optional<Event> recovered;
    ASSERT_TRUE(eventually([&] {
        deliver_block(fakes, 0.5f, 0.25f);
        while (auto next = recording->next_event()) {
            if (next->kind == Event::Kind::Recovered) recovered = next;
        }
        return recovered.has_value();
    }));
    EXPECT_EQ(recovered->ended, Event::Kind::NoDelivery);
    EXPECT_EQ(recovered->track, Track::System);
    const Summary summary = recording->stop();
    ASSERT_EQ(summary.tracks[1].warnings.size(), 1u);
    ASSERT_EQ(summary.tracks[1].warning_details.size(), 1u);
    const WarningDetail& time = summary.tracks[1].warning_details[0];
    EXPECT_DOUBLE_EQ(time.at_seconds, event->at_seconds);
    ASSERT_TRUE(time.ended_at_seconds);
    EXPECT_DOUBLE_EQ(*time.ended_at_seconds, recovered->at_seconds);
    EXPECT_GT(*time.ended_at_seconds, time.at_seconds);  // on the recording's clock
}

TEST(Recorder, AFollowedMicrophoneComesBackAsAnEventAndASummaryEntry) {
    fakes::FakePlatform fakes;
    fakes.mic.script.listed = true;
    fakes.mic.script.name = "builtin";
    RecorderOptions options;
    options.sample_sink = [](Track, std::span<const float>) {};
    auto recording = RecordingAccess::start(options, fakes.platform());
    ASSERT_TRUE(recording) << recording.error();
    ASSERT_TRUE(fakes.mic.raise_error("gone"));

    std::vector<Event> events;
    ASSERT_TRUE(eventually([&] {
        while (auto event = recording->next_event()) events.push_back(std::move(*event));
        return events.size() == 2;
    }));
    EXPECT_EQ(events[0].kind, Event::Kind::DeviceError);
    EXPECT_EQ(events[1].kind, Event::Kind::DeviceChange);
    EXPECT_EQ(events[1].track, Track::Mic);
    EXPECT_EQ(events[1].text, "microphone reopened on builtin after a stream error");
    EXPECT_EQ(recording->device(Track::Mic), "builtin");
    // The reopened stream feeds the same track.
    deliver_until_levels(fakes, *recording);

    const Summary summary = recording->stop();
    EXPECT_FALSE(fakes.mic.stream_alive());
    const TrackSummary& mic = summary.tracks[0];
    ASSERT_EQ(mic.device_changes.size(), 1u);
    EXPECT_EQ(mic.device_changes[0].device, "builtin");
    EXPECT_EQ(to_string(mic.device_changes[0].reason), "reconnected");
    EXPECT_GE(mic.device_changes[0].at_seconds, 0.0);
    EXPECT_GT(mic.samples, 0u);
    // A change is news, not a warning; it ends the error's condition.
    EXPECT_EQ(mic.warnings, std::vector<std::string>{"microphone error: gone"});
    ASSERT_EQ(mic.warning_details.size(), 1u);
    EXPECT_EQ(mic.warning_details[0].kind, Event::Kind::DeviceError);
    EXPECT_TRUE(mic.warning_details[0].ended_at_seconds);
}

TEST(Recorder, SharingStoppedByTheUserEndsTheSystemTrackAndTheMicrophoneGoesOn) {
    fakes::FakePlatform fakes;
    RecorderOptions options;
    options.sample_sink = [](Track, std::span<const float>) {};
    auto recording = start_paced(options, fakes);
    ASSERT_TRUE(recording) << recording.error();
    EXPECT_TRUE(fakes.system.started_for_recorder());
    deliver_until_levels(fakes, *recording);
    ASSERT_TRUE(fakes.system.end_stream("sharing stopped"));

    std::optional<Event> ended;
    ASSERT_TRUE(eventually([&] {
        while (auto event = recording->next_event()) {
            if (event->kind == Event::Kind::DeviceError) ended = std::move(event);
        }
        return ended.has_value();
    }));
    EXPECT_EQ(ended->track, Track::System);
    EXPECT_EQ(ended->text, "sharing stopped");

    const auto written = recording->health(Track::Mic).samples_written;
    EXPECT_TRUE(eventually([&] {
        deliver_block(fakes, 0.5f, 0.0f, false);
        return recording->health(Track::Mic).samples_written > written;
    }));
    for (int block = 0; block < 50; ++block) deliver_block(fakes, 0.5f, 0.0f, false);

    const Summary summary = recording->stop();
    const TrackSummary& sys = summary.tracks[1];
    EXPECT_EQ(sys.warnings, std::vector<std::string>{"sharing stopped"});
    EXPECT_TRUE(sys.device_changes.empty());
    // The silence from there to the end is the stopped stream's, not a stall.
    ASSERT_FALSE(sys.gaps.empty());
    EXPECT_EQ(to_string(sys.gaps.back().cause), "device_gone");
    EXPECT_TRUE(summary.tracks[0].warnings.empty());
}

TEST(Recorder, ReleasingWithoutStopStopsEverything) {
    fakes::FakePlatform fakes;
    test::TempDir dir;
    RecorderOptions options;
    options.mic_path = dir.file("m.wav");
    options.system_path = dir.file("s.wav");
    {
        auto recording = start_paced(options, fakes);
        ASSERT_TRUE(recording) << recording.error();
        deliver_one_second(fakes, 0.5f, 0.25f);
    }
    EXPECT_FALSE(fakes.mic.stream_alive());
    EXPECT_FALSE(fakes.system.stream_alive());
    // Both files finished: their headers (with the room for RF64: no length; and the fact chunk)
    // count what was written.
    for (const auto& path : {options.mic_path, options.system_path}) {
        const auto bytes = test::read_bytes(path);
        ASSERT_GE(bytes.size(), 116u) << path;
        EXPECT_EQ(test::u32_at(bytes, 112), bytes.size() - 116) << path;
        EXPECT_EQ(test::u32_at(bytes, 104), (bytes.size() - 116) / 4) << path;  // fact
    }
}

}  // namespace
}  // namespace capture

namespace capture {
namespace {

// The library's byte sink: a one-track recording as a WAV stream of unknown length; a sink that
// refuses ends its track with the sink's reason.
TEST(Recorder, AByteSinkTakesTheStreamAndItsRefusalEndsTheTrack) {
    fakes::FakePlatform fakes;
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    std::atomic<bool> refuse{false};
    RecorderOptions options;
    options.record_system = false;
    options.format = OutputFormat::S16;
    options.byte_sink = [&](std::span<const std::uint8_t> block, std::string& reason) {
        if (refuse) {
            reason = "reader gone";
            return false;
        }
        const std::lock_guard lock(mutex);
        bytes.insert(bytes.end(), block.begin(), block.end());
        return true;
    };
    auto recording = start_paced(options, fakes);
    ASSERT_TRUE(recording) << recording.error();
    for (int block = 0; block < 50; ++block) deliver_block(fakes, 0.5f, 0.25f, false);
    ASSERT_TRUE(eventually([&] { return recording->health(Track::Mic).samples_written >= 8000; }));
    refuse = true;
    for (int block = 0; block < 50; ++block) deliver_block(fakes, 0.5f, 0.25f, false);
    std::optional<Event> failed;
    ASSERT_TRUE(eventually([&] {
        while (auto event = recording->next_event()) {
            if (event->kind == Event::Kind::WriteFailed) failed = event;
        }
        return failed.has_value();
    }));
    const Summary summary = recording->stop();
    ASSERT_EQ(summary.tracks.size(), 1u);
    EXPECT_TRUE(summary.tracks[0].path.empty());
    EXPECT_FALSE(summary.tracks[0].complete);
    EXPECT_EQ(summary.tracks[0].error, "reader gone");
    const std::lock_guard lock(mutex);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(test::u32_at(bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(test::u32_at(bytes, 40), 0xFFFFFFFFu);
    EXPECT_EQ((bytes.size() - 44) / 2, summary.tracks[0].samples);
}

TEST(Recorder, AFlacRecordingCountsWhatItsFileHolds) {
    if (!file_type_built_in(FileType::Flac)) GTEST_SKIP() << "built without FLAC";
    fakes::FakePlatform fakes;
    test::TempDir dir;
    RecorderOptions options;
    options.type = FileType::Flac;
    options.format = OutputFormat::S16;
    options.mic_path = dir.file("m.flac");
    options.system_path = dir.file("s.flac");
    options.length = 110ms;
    auto recording = start_paced(options, fakes);
    ASSERT_TRUE(recording) << recording.error();
    deliver_one_second(fakes, 0.5f, 0.25f);
    ASSERT_TRUE(eventually([&] {
        return recording->health(Track::Mic).samples_written == 1760 &&
               recording->health(Track::System).samples_written == 1760;
    }));
    const Summary summary = recording->stop();
    for (const TrackSummary& track : summary.tracks) {
        EXPECT_TRUE(track.complete) << track.error;
        EXPECT_EQ(track.samples, 1760u);
        const auto file = test::read_bytes(track.path);
        ASSERT_GE(file.size(), 42u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "fLaC");
    }
}

TEST(Recorder, RefusesWhatAFileTypeOrAByteSinkCannotTake) {
    struct Case {
        const char* name;
        void (*change)(RecorderOptions&);
        const char* error;
    };
    const Case cases[] = {
        {"wav s24", [](RecorderOptions& o) { o.format = OutputFormat::S24; },
         "a WAV file holds f32 or s16 samples"},
        {"flac f32",
         [](RecorderOptions& o) {
             o.type = FileType::Flac;
             o.format = OutputFormat::F32;
         },
         "a FLAC file holds s16 or s24 samples"},
        {"opus bitrate",
         [](RecorderOptions& o) {
             o.type = FileType::Opus;
             o.bitrate = 1000;
         },
         "unsupported Opus bitrate 1000: 6000 to 256000 bits per second"},
        {"byte sink, two files",
         [](RecorderOptions& o) { o.byte_sink = [](auto, std::string&) { return true; }; },
         "a byte sink takes one output: one track, or two channels"},
        {"raw flac",
         [](RecorderOptions& o) {
             o.record_system = false;
             o.type = FileType::Flac;
             o.format = OutputFormat::S16;
             o.raw = true;
             o.byte_sink = [](auto, std::string&) { return true; };
         },
         "raw output is bare PCM samples: WAV only"},
    };
    for (const Case& c : cases) {
        fakes::FakePlatform fakes;
        RecorderOptions options;
        c.change(options);
        if (!file_type_built_in(options.type)) continue;
        auto recording = start_paced(options, fakes);
        ASSERT_FALSE(recording) << c.name;
        EXPECT_EQ(recording.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace capture
