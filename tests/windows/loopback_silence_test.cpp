// The silence played beside a loopback capture, over fake WASAPI objects: on the loopback's own
// endpoint, kept fed, started before and stopped after the capture through every move; a
// failure to play it leaves the capture recording; and a pause in playback, which the engine
// delivers as silent packets only while that silence plays, is silence in the track, not a gap.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/sources/pipeline.hpp"
#include "capture/timeline/delivery_timing.hpp"
#include "fake_wasapi.hpp"
#include "platform/windows/audio_host.hpp"
#include "platform/windows/system_audio_backend.hpp"

namespace capture::platform::windows {
namespace {

using namespace std::chrono_literals;
using test::FakePacket;
using test::FakeScript;

using test::eventually;

// Counts the values handed to it, and notes which stream delivered the latest.
class CountingSink final : public AudioSink {
  public:
    CountingSink(std::shared_ptr<std::atomic<std::size_t>> values,
                 std::shared_ptr<std::atomic<std::uint64_t>> stream = {})
        : values_(std::move(values)), stream_(std::move(stream)) {}
    void on_output(const SystemAudioDelivery& delivery, const DeliveryTimeInfo& timing) override {
        for (const auto& b : delivery.buffers) *values_ += b.byte_size / sizeof(float);
        if (stream_) stream_->store(timing.stream);
    }

  private:
    std::shared_ptr<std::atomic<std::size_t>> values_;
    std::shared_ptr<std::atomic<std::uint64_t>> stream_;
};

FakePacket stereo_packet(float value) {
    const float values[2] = {value, value};
    FakePacket packet;
    packet.bytes.resize(sizeof values);
    std::memcpy(packet.bytes.data(), values, sizeof values);
    packet.frames = 1;
    return packet;
}

constexpr const char* kSpeakers = "{0.0.0.00000000}.{s}";
constexpr const char* kHeadphones = "{0.0.0.00000000}.{h}";

class LoopbackSilence : public ::testing::Test {
  protected:
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    std::shared_ptr<std::atomic<std::size_t>> values =
        std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> stream_number =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // No spell without data in these tests is meant as a stall, however slow the machine.
    WasapiSystemAudio backend{test::fake_enumerator(script), LoopbackTiming{5ms, 2000ms}};

    // Speakers at 48 kHz (the default) and headphones at 44.1 kHz.
    LoopbackSilence() {
        for (const char* id : {kSpeakers, kHeadphones}) {
            test::FakeEndpoint e;
            e.id = std::wstring(id, id + std::strlen(id));
            e.friendly_name = id == kSpeakers ? L"Speakers" : L"Headphones";
            e.flow = eRender;
            e.mix_format = test::extensible_format(true, 32, id == kSpeakers ? 48000 : 44100, 2);
            script->endpoints.push_back(e);
        }
        script->default_ids[eRender] = std::wstring(kSpeakers, kSpeakers + std::strlen(kSpeakers));
    }

    auto start_on(const std::string& device) {
        FollowOptions follow;
        follow.reconnect = true;
        follow.on_change = [](const std::string&, StreamChange, const std::string&) {};
        return backend.start_following(
            device, std::make_unique<CountingSink>(values, stream_number), std::move(follow));
    }
    void make_headphones_default() {
        script->default_ids[eRender] =
            std::wstring(kHeadphones, kHeadphones + std::strlen(kHeadphones));
        script->notification_client->OnDefaultDeviceChanged(eRender, eConsole,
                                                            script->default_ids[eRender].c_str());
    }
    bool delivered(std::size_t count) {
        return eventually([&] { return values->load() == count; });
    }
};

std::vector<std::string> around(const std::string& id) {
    return {"render start " + id, "capture start " + id, "capture stop " + id, "render stop " + id};
}

TEST_F(LoopbackSilence, PlaysOnTheCapturedEndpointFedWithSilenceAndFollowsTheCapture) {
    struct Case {
        const char* what;
        std::string device;  // empty: the default, followed to the headphones
        std::vector<std::vector<std::string>> lifecycle;
        DWORD rate;          // of the endpoint the silence ends on
        long long filled;    // frames of silence the buffers held at their starts
        std::uint64_t last;  // the number the last stream's packets carry
    };
    const Case cases[] = {
        {"the default output", "", {around(kSpeakers), around(kHeadphones)}, 44100, 92100, 2},
        {"a chosen output", "Headphones", {around(kHeadphones)}, 44100, 44100, 1},
        {"the chosen default", "Speakers", {around(kSpeakers)}, 48000, 48000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script->default_ids[eRender] = std::wstring(kSpeakers, kSpeakers + std::strlen(kSpeakers));
        {
            std::lock_guard lock(script->mutex);
            script->lifecycle.clear();
        }
        script->silent_frames = 0;
        stream_number->store(0);
        script->engine_loopback = true;  // the silence it plays comes back as packets
        auto started = start_on(c.device);
        ASSERT_TRUE(started) << started.error();
        if (c.device.empty()) {
            ASSERT_NE(script->notification_client, nullptr);
            make_headphones_default();
            ASSERT_TRUE(eventually([&] { return script->starts == 2; }));
        }
        // A second's buffer full at the start, and more once the engine has played half of it.
        ASSERT_TRUE(eventually([&] { return script->silent_frames > c.filled; }));
        // Each stream's packets say which it is, so the library tells a new one from its first.
        EXPECT_TRUE(eventually([&] { return stream_number->load() == c.last; }))
            << stream_number->load();
        started->reset();

        std::vector<std::string> expected;
        for (const auto& part : c.lifecycle)
            expected.insert(expected.end(), part.begin(), part.end());
        EXPECT_EQ(test::lifecycle_of(*script), expected);
        std::lock_guard lock(script->mutex);
        EXPECT_EQ(script->render_initialize_flags & AUDCLNT_STREAMFLAGS_LOOPBACK, 0u);
        ASSERT_TRUE(script->render_format);
        EXPECT_EQ(script->render_format->Format.nSamplesPerSec, c.rate) << "the endpoint's own";
        EXPECT_EQ(script->sound_frames, 0) << "only silent buffers";
        EXPECT_FALSE(script->render_starved);
        EXPECT_TRUE(script->rendering.empty());
        EXPECT_EQ(script->live_objects, 0);
        script->starts = 0;
    }
}

TEST_F(LoopbackSilence, ASilenceThatCannotPlayIsSaidOnceAndTheCaptureRecordsOn) {
    struct Case {
        HRESULT FakeScript::*step;
        HRESULT hr;
        std::string told;
    };
    const Case cases[] = {
        {&FakeScript::render_initialize, AUDCLNT_E_UNSUPPORTED_FORMAT,
         "IAudioClient::Initialize (silence) failed: AUDCLNT_E_UNSUPPORTED_FORMAT (0x88890008)"},
        {&FakeScript::render_start, AUDCLNT_E_DEVICE_IN_USE,
         "IAudioClient::Start (silence) failed: AUDCLNT_E_DEVICE_IN_USE (0x8889000A)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        script->default_ids[eRender] = std::wstring(kSpeakers, kSpeakers + std::strlen(kSpeakers));
        script->render_initialize = S_OK;
        script->render_start = S_OK;
        (*script).*(c.step) = c.hr;
        script->starts = 0;
        {
            std::lock_guard lock(script->mutex);
            script->lifecycle.clear();
        }
        values->store(0);

        ::testing::internal::CaptureStderr();
        script->push_packet(stereo_packet(0.5f));
        auto stream = start_on({});
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE(delivered(2));
        // The move to another output opens its silence again, which fails again, unsaid.
        make_headphones_default();
        ASSERT_TRUE(eventually([&] { return script->starts == 2; }));
        script->push_packet(stereo_packet(0.25f));
        ASSERT_TRUE(delivered(4));
        stream->reset();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "wasapi system-audio: cannot play silence beside the loopback stream, so pauses "
                  "in playback become gaps: " +
                      c.told + "\n");
        std::vector<std::string> captured;
        for (const char* id : {kSpeakers, kHeadphones}) {
            captured.push_back(std::string("capture start ") + id);
            captured.push_back(std::string("capture stop ") + id);
        }
        EXPECT_EQ(test::lifecycle_of(*script), captured);
        EXPECT_EQ(script->live_objects, 0);
    }
}

// The system track's ring fed through the capture library by a loopback stream that delivers as
// the engine does: 10 ms packets while something plays, silent packets while only our silence
// plays, nothing while neither. 0.4 s of playback, a 1 s pause, 0.4 s of playback.
TEST(LoopbackSilencePause, APauseIsSilenceInTheTrackWhileTheSilencePlaysAndElseAGap) {
    struct Case {
        const char* what;
        HRESULT render_initialize;
        bool gap;
    };
    const Case cases[] = {
        {"the silence plays", S_OK, false},
        {"no silence could play", AUDCLNT_E_UNSUPPORTED_FORMAT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto script = std::make_shared<FakeScript>();
        script->render_initialize = c.render_initialize;
        script->engine_loopback = true;
        script->playing = true;
        WasapiAudioHost host{test::fake_enumerator(script)};
        WasapiSystemAudio system{test::fake_enumerator(script)};
        PipelineOptions options;
        options.mic = false;
        auto [tx, rx] = watchdog::make_watchdog_channel();
        ::testing::internal::CaptureStderr();
        auto started = start_capture_pipeline(Platform{host, system}, std::move(tx), options);
        ASSERT_TRUE(started) << started.error();
        CaptureHandle handle = std::move(*started);
        std::this_thread::sleep_for(400ms);
        script->playing = false;
        std::this_thread::sleep_for(1s);
        script->playing = true;
        std::this_thread::sleep_for(400ms);
        handle.sck_stream.reset();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), !c.gap) << err;

        std::vector<float> samples(handle.sck_consumer.available());
        ASSERT_TRUE(handle.sck_consumer.pop_block(samples));
        DeliveryTiming timing(48000, 2, &handle.gap_cause(TrackKind::sys));
        DeliveryMark mark;
        while (handle.sck_consumer.pop_mark(mark)) timing.observe(mark);
        std::vector<RingSegment> holes;
        RingSegment segment;
        const auto later = std::chrono::steady_clock::now() + 10s;
        std::vector<RingSegment> segments;
        while (timing.next(segment, later, false)) segments.push_back(segment);
        while (timing.next(segment, later, true)) segments.push_back(segment);
        for (const RingSegment& s : segments) {
            if (s.missing > 0) holes.push_back(s);
        }

        // Every value is the playback's or silence's; the pause's silence is exact zeros.
        const auto zeros = std::count(samples.begin(), samples.end(), 0.0f);
        const auto sound = std::count(samples.begin(), samples.end(), 0.5f);
        EXPECT_EQ(zeros + sound, static_cast<std::ptrdiff_t>(samples.size()));
        EXPECT_GT(sound, 2 * 48000 * 6 / 10) << "both stretches of playback";
        if (c.gap) {
            EXPECT_EQ(zeros, 0);
            ASSERT_EQ(holes.size(), 1u);
            EXPECT_NEAR(static_cast<double>(holes[0].missing) / 48000, 1.0, 0.1);
            EXPECT_EQ(holes[0].cause, GapCause::stalled);
        } else {
            EXPECT_NEAR(static_cast<double>(zeros) / (2 * 48000), 1.0, 0.1);
            EXPECT_TRUE(holes.empty())
                << holes.size() << " holes, the first " << holes[0].missing << " frames";
        }
        EXPECT_EQ(script->live_objects, 0);
    }
}

}  // namespace
}  // namespace capture::platform::windows
