#include "capture/engine/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "capture/dsp/rms.hpp"
#include "capture/engine/mixer_loop.hpp"
#include "fakes/drain_stage.hpp"
#include "fakes/test_files.hpp"

namespace capture::mixer {
namespace {

using test::read_bytes;
using test::TempDir;
using test::u32_at;

// A clock that moves only when told to, and a sleep that returns at once (and moves the clock).
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    int sleeps = 0;
    // Each sleep: when it began and how long it was.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::milliseconds>> slept;

    MixerClock clock() {
        return {[this] { return now; },
                [this](std::chrono::milliseconds d) {
                    ++sleeps;
                    slept.emplace_back(now, d);
                    now += d;
                }};
    }
};

std::vector<float> tone(std::size_t n, float step, float amplitude) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * std::sin(step * static_cast<float>(i));
    return v;
}

std::vector<float> mono_of(const std::vector<float>& stereo) {
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    return mono;
}

std::vector<float> samples_of(const std::string& path) {
    const auto bytes = read_bytes(path);
    std::vector<float> v;
    for (std::size_t at = 68; at + 4 <= bytes.size(); at += 4) v.push_back(test::f32_at(bytes, at));
    return v;
}

// Checks that `path` is a finalised WAV file holding `samples` samples.
void expect_wav(const std::string& path, std::size_t samples) {
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 68 + 4 * samples) << path;
    EXPECT_EQ(u32_at(bytes, 4), 60 + 4 * samples) << path;
    EXPECT_EQ(u32_at(bytes, 64), 4 * samples) << path;
    EXPECT_EQ(u32_at(bytes, 24), 16000u) << path;
}

std::string summary(const std::string& sys, const std::string& mic) {
    return "[mixer] written: sys=" + sys + "s mic=" + mic + "s (16 kHz)\n";
}

// Everything the driver hands the mixer thread, with the other ends kept for the test.
struct MixerRig {
    explicit MixerRig(std::uint32_t rate = 48000) : mic_rate(rate) {
        std::tie(sck_producer, sck_consumer) = make_sample_ring(48000 * 2 * 2);
        std::tie(mic_producer, mic_consumer) = make_sample_ring(std::max<std::size_t>(rate, 1) * 2);
        std::tie(level_sender, level_receiver) = make_level_cell();
        std::tie(stop_sender, stop_receiver) = make_stop_signal();
        mic_path = dir.file("test_output_mic.wav");
        sys_path = dir.file("test_output_sys.wav");
    }

    void push_sck(const std::vector<float>& v) { ASSERT_EQ(sck_producer.push(v), v.size()); }
    void push_mic(const std::vector<float>& v) { ASSERT_EQ(mic_producer.push(v), v.size()); }

    // Runs the whole thread body here, keeping its outcome; returns what it printed.
    std::string run_thread_body() {
        testing::internal::CaptureStderr();
        outcome =
            run_mixer_thread(std::move(sck_consumer), std::move(mic_consumer), mic_rate,
                             std::move(level_sender), mic_path, sys_path, std::move(stop_receiver));
        return testing::internal::GetCapturedStderr();
    }

    std::optional<MixerLoop> start_loop() {
        auto started = MixerLoop::start(std::move(sck_consumer), std::move(mic_consumer), mic_rate,
                                        std::move(level_sender), mic_path, sys_path,
                                        std::move(stop_receiver), clock.clock());
        if (!started) return std::nullopt;
        return std::move(*started);
    }

    TempDir dir;
    std::uint32_t mic_rate;
    SampleProducer sck_producer, mic_producer;
    SampleConsumer sck_consumer, mic_consumer;
    LevelSender level_sender;
    LevelReceiver level_receiver;
    StopSender stop_sender;
    StopReceiver stop_receiver;
    std::string mic_path, sys_path;
    FakeClock clock;
    MixerOutcome outcome;
};

TEST(MixerThread, StoppedBeforeAnyAudioLeavesTwoEmptyFiles) {
    MixerRig rig;
    (void)rig.stop_sender.fire();
    EXPECT_EQ(rig.run_thread_body(), summary("0.00", "0.00"));
    EXPECT_EQ(rig.outcome.end, MixerEnd::Finished);
    expect_wav(rig.mic_path, 0);
    expect_wav(rig.sys_path, 0);
    EXPECT_EQ(rig.level_receiver.version(), 0u);  // the final pass publishes no level
    EXPECT_TRUE(rig.level_receiver.closed());     // the thread released its sender
}

// The final pass drains every whole block; partial blocks stay behind and are not written.
TEST(MixerThread, FinalPassWritesEachSourceToItsOwnFile) {
    MixerRig rig(44100);
    const auto sys = tone(10 * 1920 + 100, 0.01f, 0.5f);
    const auto mic = tone(7 * 882 + 5, 0.003f, 0.25f);
    rig.push_sck(sys);
    rig.push_mic(mic);
    (void)rig.stop_sender.fire();
    EXPECT_EQ(rig.run_thread_body(), summary("0.20", "0.14"));
    expect_wav(rig.sys_path, 3200);
    expect_wav(rig.mic_path, 2240);
    EXPECT_EQ(rig.outcome.end, MixerEnd::Finished);
    for (const auto& [track, samples] :
         {std::pair{&rig.outcome.sys, 3200u}, std::pair{&rig.outcome.mic, 2240u}}) {
        EXPECT_EQ(track->samples_produced, samples);
        EXPECT_EQ(track->samples_written, samples);
        EXPECT_FALSE(track->failure);
    }
    EXPECT_EQ(samples_of(rig.sys_path), test::reference_output(48000, mono_of(sys)));
    EXPECT_EQ(samples_of(rig.mic_path), test::reference_output(44100, mic));
}

TEST(MixerThread, RecordsWhileRunningOnItsOwnThreadUntilStopped) {
    MixerRig rig(48000);
    const auto sys_block = tone(1920, 0.02f, 0.5f);
    const auto mic_block = tone(960, 0.02f, 0.5f);
    testing::internal::CaptureStderr();
    std::thread mixer(run_mixer_thread, std::move(rig.sck_consumer), std::move(rig.mic_consumer),
                      rig.mic_rate, std::move(rig.level_sender), rig.mic_path, rig.sys_path,
                      std::move(rig.stop_receiver));
    for (int i = 0; i < 25; ++i) {
        rig.push_sck(sys_block);
        rig.push_mic(mic_block);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rig.push_mic(std::vector<float>(100, 0.0f));  // a partial chunk, left behind
    (void)rig.stop_sender.fire();
    mixer.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), summary("0.50", "0.50"));
    expect_wav(rig.sys_path, 25 * 320);
    expect_wav(rig.mic_path, 25 * 320);
}

TEST(MixerThread, UnwritableMicPathEndsTheThreadBeforeAnything) {
    MixerRig rig;
    rig.mic_path = rig.dir.file("missing/mic.wav");
    rig.push_sck(std::vector<float>(1920, 0.1f));
    (void)rig.stop_sender.fire();
    EXPECT_EQ(rig.run_thread_body(), "[mixer] Failed to open mic WAV writer at " + rig.mic_path +
                                         ": No such file or directory (os error 2)\n");
    EXPECT_FALSE(std::filesystem::exists(rig.sys_path));
    EXPECT_EQ(rig.sck_producer.free_space(), rig.sck_producer.capacity() - 1920);  // not drained
    EXPECT_EQ(rig.outcome.end, MixerEnd::NoFiles);
}

TEST(MixerThread, UnwritableSysPathLeavesAValidEmptyMicFile) {
    MixerRig rig;
    rig.sys_path = rig.dir.file("missing/sys.wav");
    (void)rig.stop_sender.fire();
    EXPECT_EQ(rig.run_thread_body(), "[mixer] Failed to open sys WAV writer at " + rig.sys_path +
                                         ": No such file or directory (os error 2)\n");
    expect_wav(rig.mic_path, 0);
    EXPECT_EQ(rig.outcome.end, MixerEnd::SysFileFailed);
}

TEST(MixerThread, MicRateBelowFiftyIsAFatalConverterError) {
    for (std::uint32_t rate : {0u, 1u, 49u}) {
        MixerRig rig(rate);
        (void)rig.stop_sender.fire();
        auto refused = FftResampler::create(rate, 16000, rate / 50, 1, 1, FixedSide::Input);
        ASSERT_FALSE(refused) << rate;
        EXPECT_EQ(rig.run_thread_body(), "mic resampler: " + refused.error() + "\n") << rate;
        EXPECT_FALSE(std::filesystem::exists(rig.mic_path)) << rate;
        EXPECT_FALSE(std::filesystem::exists(rig.sys_path)) << rate;
        EXPECT_EQ(rig.outcome.end, MixerEnd::NoFiles) << rate;
    }
}

// A file that cannot take all its samples (here: a file-size limit of one block, 2031 samples)
// prints its first write error and its finalisation error once each; the summary and the outcome
// give what each file holds, and the samples produced for it.
TEST(MixerThread, FilesThatRunOutOfRoomReportWhatTheyHold) {
    if (!test::FileSizeLimit::kAvailable) GTEST_SKIP() << "no file-size limit";
    struct Case {
        std::string name;
        std::size_t sys_blocks, mic_blocks;  // 320 output samples each
        std::string expected;
        std::uint64_t sys_written, mic_written;
    };
    const std::string efbig = "File too large (os error 27)";
    const std::vector<Case> cases = {
        // 4160 samples: the second block fails while writing, the rest at finalisation.
        {"sys over", 13, 5,
         "[mixer] sys WAV write error: " + efbig + "\n[mixer] sys WAV finalize error: " + efbig +
             "\n" + summary("0.13", "0.10"),
         2031, 1600},
        // 3200 samples: everything after the first block fails at finalisation only.
        {"both over", 10, 13,
         "[mixer] mic WAV write error: " + efbig + "\n[mixer] mic WAV finalize error: " + efbig +
             "\n[mixer] sys WAV finalize error: " + efbig + "\n" + summary("0.13", "0.13"),
         2031, 2031},
    };
    for (const auto& c : cases) {
        MixerRig rig(48000);
        rig.push_sck(tone(c.sys_blocks * 1920, 0.01f, 0.5f));
        rig.push_mic(tone(c.mic_blocks * 960, 0.01f, 0.5f));
        (void)rig.stop_sender.fire();
        {
            test::FileSizeLimit limit(8192);
            EXPECT_EQ(rig.run_thread_body(), c.expected) << c.name;
        }
        const auto& out = rig.outcome;
        EXPECT_EQ(out.end, MixerEnd::Finished) << c.name;
        EXPECT_EQ(out.sys.samples_produced, c.sys_blocks * 320) << c.name;
        EXPECT_EQ(out.mic.samples_produced, c.mic_blocks * 320) << c.name;
        EXPECT_EQ(out.sys.samples_written, c.sys_written) << c.name;
        EXPECT_EQ(out.mic.samples_written, c.mic_written) << c.name;
        EXPECT_EQ(out.sys.failure, std::optional<std::string>("File too large")) << c.name;
        EXPECT_EQ(out.mic.failure.has_value(), c.mic_written < c.mic_blocks * 320) << c.name;
        expect_wav(rig.sys_path, c.sys_written);
        expect_wav(rig.mic_path, c.mic_written);
    }
}

TEST(MixerLoop, SleepsOnlyAfterPassesWithoutOutput) {
    MixerRig rig;
    auto loop = rig.start_loop();
    ASSERT_TRUE(loop);
    EXPECT_TRUE(loop->run_pass());
    EXPECT_EQ(rig.clock.sleeps, 1);
    rig.push_mic(std::vector<float>(960, 0.5f));
    EXPECT_TRUE(loop->run_pass());
    EXPECT_EQ(rig.clock.sleeps, 1);
    EXPECT_EQ(loop->mic_total(), 320u);
    EXPECT_EQ(loop->sys_total(), 0u);
    (void)rig.stop_sender.fire();
    EXPECT_FALSE(loop->run_pass());
    EXPECT_EQ(rig.clock.sleeps, 1);  // a fired stop ends the loop before any draining
}

// Idle passes sleep 5 ms; on the timeline 30 ms through its first second, where the first
// samples are due, and 125 ms from then on.
TEST(MixerLoop, IdlePassesSleepLongerOnceTheTimelineIsASecondOld) {
    using std::chrono::milliseconds;
    MixerRig rig;
    auto loop = rig.start_loop();
    ASSERT_TRUE(loop);
    ASSERT_TRUE(loop->run_pass());
    const auto start = rig.clock.now;
    loop->keep_on_timeline(start, nullptr, nullptr);
    while (rig.clock.now < start + milliseconds(2000)) ASSERT_TRUE(loop->run_pass());
    ASSERT_FALSE(rig.clock.slept.empty());
    EXPECT_EQ(rig.clock.slept.front().second, milliseconds(5));
    int quick = 0;
    int steady = 0;
    for (std::size_t i = 1; i < rig.clock.slept.size(); ++i) {
        const auto [at, length] = rig.clock.slept[i];
        const bool first_second = at < start + milliseconds(1000);
        EXPECT_EQ(length, first_second ? milliseconds(30) : milliseconds(125));
        (first_second ? quick : steady) += 1;
    }
    EXPECT_GT(quick, 0);
    EXPECT_GT(steady, 0);
}

TEST(MixerLoop, StopSenderDroppedWithoutFiringDoesNotEndTheLoop) {
    MixerRig rig;
    auto loop = rig.start_loop();
    ASSERT_TRUE(loop);
    { auto gone = std::move(rig.stop_sender); }
    for (int pass = 0; pass < 5; ++pass) EXPECT_TRUE(loop->run_pass());
    rig.push_sck(std::vector<float>(1920, 0.5f));
    EXPECT_TRUE(loop->run_pass());
    EXPECT_EQ(loop->sys_total(), 320u);
    testing::internal::CaptureStderr();
    loop->finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), summary("0.02", "0.00"));
    loop.reset();
    expect_wav(rig.sys_path, 320);
}

// Levels are the RMS of every 16 kHz sample since the last publication, published once at least
// 250 ms have passed; the final pass publishes nothing.
TEST(MixerLoop, PublishesTheRmsOfEachStreamEveryQuarterSecond) {
    using std::chrono::milliseconds;
    MixerRig rig(44100);
    const auto sys = tone(6 * 1920, 0.05f, 0.8f);
    const auto mic = tone(6 * 882, 0.011f, 0.3f);
    const auto sys_out = test::reference_output(48000, mono_of(sys));
    const auto mic_out = test::reference_output(44100, mic);
    const auto part = [](const std::vector<float>& v, std::size_t from, std::size_t to) {
        return std::span<const float>(v).subspan(from, to - from);
    };
    auto loop = rig.start_loop();
    ASSERT_TRUE(loop);

    // Pass 1 at 100 ms: two blocks of each, not yet due.
    rig.clock.now += milliseconds(100);
    rig.push_sck({sys.begin(), sys.begin() + 2 * 1920});
    rig.push_mic({mic.begin(), mic.begin() + 2 * 882});
    ASSERT_TRUE(loop->run_pass());
    EXPECT_EQ(rig.level_receiver.version(), 0u);

    // Pass 2 at 250 ms: due; covers passes 1 and 2.
    rig.clock.now += milliseconds(150);
    rig.push_sck({sys.begin() + 2 * 1920, sys.begin() + 4 * 1920});
    rig.push_mic({mic.begin() + 2 * 882, mic.begin() + 3 * 882});
    ASSERT_TRUE(loop->run_pass());
    ASSERT_EQ(rig.level_receiver.version(), 1u);
    EXPECT_EQ(rig.level_receiver.latest(),
              (Levels{rms_level(part(sys_out, 0, 1280)), rms_level(part(mic_out, 0, 960))}));

    // An idle pass publishes nothing, even long after.
    rig.clock.now += milliseconds(1000);
    ASSERT_TRUE(loop->run_pass());
    EXPECT_EQ(rig.level_receiver.version(), 1u);

    // Only the microphone delivers: the system level is 0.
    rig.push_mic({mic.begin() + 3 * 882, mic.begin() + 4 * 882});
    ASSERT_TRUE(loop->run_pass());
    ASSERT_EQ(rig.level_receiver.version(), 2u);
    EXPECT_EQ(rig.level_receiver.latest(), (Levels{0.0f, rms_level(part(mic_out, 960, 1280))}));

    // The final pass writes what is left but publishes nothing.
    rig.clock.now += milliseconds(1000);
    rig.push_sck({sys.begin() + 4 * 1920, sys.end()});
    (void)rig.stop_sender.fire();
    ASSERT_FALSE(loop->run_pass());
    testing::internal::CaptureStderr();
    loop->finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), summary("0.12", "0.08"));
    EXPECT_EQ(rig.level_receiver.version(), 2u);
    loop.reset();
    EXPECT_EQ(samples_of(rig.sys_path), sys_out);
    EXPECT_EQ(samples_of(rig.mic_path),
              std::vector<float>(mic_out.begin(), mic_out.begin() + 1280));
}

}  // namespace
}  // namespace capture::mixer
