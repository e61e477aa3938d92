// System audio's loopback capture over fake WASAPI objects.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_wasapi.hpp"
#include "platform/windows/system_audio_backend.hpp"

namespace capture::platform::windows {
namespace {

using namespace std::chrono_literals;
using test::FakePacket;
using test::FakeScript;
using ::testing::HasSubstr;

using test::eventually;

// What the sink received, shared with the test. It outlives the sink, which is why sink_alive can
// be read after the backend has destroyed it.
struct Deliveries {
    std::mutex mutex;
    std::vector<float> values;
    std::vector<std::uint32_t> channels;
    std::atomic<bool> sink_alive{false};
};

class RecordingSink final : public AudioSink {
  public:
    explicit RecordingSink(std::shared_ptr<Deliveries> out) : out_(std::move(out)) {
        out_->sink_alive = true;
    }
    ~RecordingSink() override { out_->sink_alive = false; }
    void on_output(const SystemAudioDelivery& delivery, const DeliveryTimeInfo&) override {
        EXPECT_EQ(delivery.layout, ChannelLayout::Interleaved);
        EXPECT_EQ(delivery.format, kSystemAudioFormat);
        std::lock_guard lock(out_->mutex);
        for (const auto& b : delivery.buffers) {
            const auto* data = static_cast<const float*>(b.data);
            out_->values.insert(out_->values.end(), data, data + b.byte_size / sizeof(float));
            out_->channels.push_back(b.channels);
        }
    }

  private:
    std::shared_ptr<Deliveries> out_;
};

// `values` are interleaved left and right samples, so their number must be even: 4 values make 2
// frames and 16 bytes.
FakePacket stereo_packet(std::vector<float> values, DWORD flags = 0) {
    FakePacket packet;
    packet.bytes.resize(values.size() * sizeof(float));
    std::memcpy(packet.bytes.data(), values.data(), packet.bytes.size());
    packet.frames = static_cast<UINT32>(values.size() / 2);
    packet.flags = flags;
    return packet;
}

// Without add_outputs the script lists no endpoints, and the default output is the script's own,
// without id or name. Messages then speak of "the default output".
class WasapiLoopback : public ::testing::Test {
  protected:
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    std::shared_ptr<Deliveries> deliveries = std::make_shared<Deliveries>();
    // Declared after `script`, which its initialiser uses. The 100 ms is how long a stream may go
    // without data before that is reported, short enough for a test to wait through.
    WasapiSystemAudio backend{test::fake_enumerator(script), LoopbackTiming{5ms, 100ms}};

    auto start() { return backend.start(std::make_unique<RecordingSink>(deliveries)); }
    // Speakers (the default) and headphones.
    void add_outputs() {
        const auto f32 = test::extensible_format(true, 32, 48000, 2);
        for (const wchar_t* id : {L"{0.0.0.00000000}.{s}", L"{0.0.0.00000000}.{h}"}) {
            test::FakeEndpoint e;
            e.id = id;
            // Character 18 is the letter inside the second pair of braces, the only place where
            // the two ids differ.
            e.friendly_name = id[18] == L's' ? L"Speakers" : L"Headphones";
            e.flow = eRender;
            e.mix_format = f32;
            script->endpoints.push_back(e);
        }
        script->default_ids[eRender] = L"{0.0.0.00000000}.{s}";
    }
};

// The packets are queued before the start, so the first reads find them.
TEST_F(WasapiLoopback, CapturesTheRenderEndpointAsStereoFloatConvertedByTheEngine) {
    script->push_packet(stereo_packet({0.1f, -0.1f, 0.2f, -0.2f}));
    // The bytes hold 9s but the flag declares silence, so zeros must be delivered in their place.
    script->push_packet(stereo_packet({9, 9}, AUDCLNT_BUFFERFLAGS_SILENT));
    auto stream = start();
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(script->flow_asked, eRender);
    const DWORD wanted = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                         AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    // Only the three wanted flags are compared, so the backend may set others besides them.
    EXPECT_EQ(script->initialize_flags & wanted, wanted);
    ASSERT_TRUE(script->initialize_format);
    // The script's mix format is all zeros here, so these numbers can only come from the format
    // the backend itself asks for.
    EXPECT_EQ(script->initialize_format->Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(script->initialize_format->Format.nChannels, 2);
    EXPECT_EQ(script->initialize_format->Format.wBitsPerSample, 32);

    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(deliveries->mutex);
        // Four values from the first packet and two from the silent one.
        return deliveries->values.size() == 6;
    }));
    // Declared after the stream and so released before it. The stream's destructor waits for the
    // capture thread, which may need this mutex to finish a delivery.
    std::lock_guard lock(deliveries->mutex);
    EXPECT_EQ(deliveries->values, (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f, 0, 0}));
    EXPECT_EQ(deliveries->channels, (std::vector<std::uint32_t>{2, 2}));
}

// The cases follow the order in which a start proceeds, each letting the steps before it succeed.
TEST_F(WasapiLoopback, StartFailuresNameTheStepAndTheSystemsText) {
    struct Case {
        const char* what;
        HRESULT FakeScript::*field;
        HRESULT hr;
        std::string expected;
    };
    const Case cases[] = {
        {"no enumerator", &FakeScript::create_enumerator, REGDB_E_CLASSNOTREG,
         "Creating the audio device enumerator failed: "},
        {"no output device", &FakeScript::default_endpoint, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
         "No default output device found for system-audio capture"},
        {"activation refused", &FakeScript::activate, E_OUTOFMEMORY,
         "IMMDevice::Activate failed: "},
        {"loopback unsupported", &FakeScript::initialize, AUDCLNT_E_WRONG_ENDPOINT_TYPE,
         "IAudioClient::Initialize (loopback) failed: AUDCLNT_E_WRONG_ENDPOINT_TYPE (0x88890003)"},
        {"start refused", &FakeScript::start, AUDCLNT_E_DEVICE_INVALIDATED,
         "IAudioClient::Start failed: AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)"},
    };
    for (const auto& c : cases) {
        // A script of its own for each case, so that one failure and its object count do not touch
        // the next.
        auto fresh = std::make_shared<FakeScript>();
        (*fresh).*(c.field) = c.hr;
        WasapiSystemAudio failing{test::fake_enumerator(fresh)};
        auto stream = failing.start(std::make_unique<RecordingSink>(deliveries));
        ASSERT_FALSE(stream) << c.what;
        EXPECT_THAT(stream.error(), ::testing::StartsWith(c.expected)) << c.what;
        // The sink raised this flag when it was made for the call, so false shows that it existed
        // and was destroyed.
        EXPECT_FALSE(deliveries->sink_alive) << c.what << ": the sink is released on failure";
        EXPECT_EQ(fresh->live_objects, 0) << c.what;
    }
}

// Without reconnecting, nothing opens the stream again: the loss is told once, for the track's
// silence to the end.
TEST_F(WasapiLoopback, AFailedStreamSaysSoOnceAndStaysHeld) {
    script->push_packet(stereo_packet({0.5f, 0.5f}));
    script->fail_reads_with(AUDCLNT_E_DEVICE_INVALIDATED);
    auto lost = std::make_shared<std::atomic<int>>(0);
    FollowOptions kept;
    kept.on_lost = [lost] { ++*lost; };
    ::testing::internal::CaptureStderr();
    auto stream =
        backend.start_following({}, std::make_unique<RecordingSink>(deliveries), std::move(kept));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(eventually([&] { return script->packet_size_calls >= 2; }));
    std::this_thread::sleep_for(200ms);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "wasapi system-audio stream error: AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)\n");
    EXPECT_TRUE(deliveries->sink_alive);
    EXPECT_EQ(lost->load(), 1);
}

TEST_F(WasapiLoopback, ASpellWithoutDataIsReportedOncePerSpell) {
    ::testing::internal::CaptureStderr();
    auto stream = start();
    ASSERT_TRUE(stream) << stream.error();
    // Four times the limit, so a report repeated every 100 ms would show up as extra lines.
    std::this_thread::sleep_for(400ms);
    script->push_packet(stereo_packet({0.5f, 0.5f}));
    std::this_thread::sleep_for(400ms);
    // Drops the stream inside the result, which ends its thread, so nothing is written after the
    // capture is read.
    stream->reset();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto lines = std::count(err.begin(), err.end(), '\n');
    // One line for the silence before the packet and one for the silence after it.
    EXPECT_EQ(lines, 2) << err;
    EXPECT_THAT(err, HasSubstr("wasapi system-audio: no data for 0."));
}

TEST_F(WasapiLoopback, ReleaseJoinsTheThreadAndLetsGoOfEverything) {
    auto stream = start();
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_TRUE(deliveries->sink_alive);
    stream->reset();
    EXPECT_FALSE(deliveries->sink_alive);
    // The backend still exists, so it is the stream that held all the COM objects.
    EXPECT_EQ(script->live_objects, 0);
    EXPECT_EQ(script->starts, 1);
    EXPECT_EQ(script->stops, 1);
}

TEST_F(WasapiLoopback, FollowsTheDefaultOutputToTheEndpointTheUserPicks) {
    auto stream = start();
    ASSERT_TRUE(stream) << stream.error();
    // The fake keeps the registered client, and calling it directly plays the part of Windows
    // announcing a change.
    IMMNotificationClient* client = script->notification_client;
    ASSERT_NE(client, nullptr);
    // The microphone's default is not ours to follow.
    client->OnDefaultDeviceChanged(eCapture, eConsole, L"{mic-2}");
    // Long enough for a mistaken move to show as a second start.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(script->starts, 1);

    client->OnDefaultDeviceChanged(eRender, eConsole, L"{speakers-2}");
    ASSERT_TRUE(eventually([&] { return script->starts == 2; }));
    // Read once the second start is seen. A stop that came only after the new start could still be
    // missing here.
    EXPECT_EQ(script->stops, 1) << "the old stream stops before the new one starts";
    // The fakes share one queue, so the packet waits until after the move to be sure that the new
    // stream delivers it.
    script->push_packet(stereo_packet({0.25f, -0.25f}));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(deliveries->mutex);
        return deliveries->values.size() == 2;
    }));
    stream->reset();
    EXPECT_EQ(script->unregistrations, 1);
    EXPECT_EQ(script->live_objects, 0);
    // One stop for the move and one for the release.
    EXPECT_EQ(script->stops, 2);
}

// Windows may tell the same default output again (another role's change, a property of it): the
// stream already recording it is left alone; a new default is followed.
TEST_F(WasapiLoopback, ARepeatedNoticeOfTheSameDefaultReopensNothing) {
    add_outputs();
    auto stream = start();
    ASSERT_TRUE(stream) << stream.error();
    IMMNotificationClient* client = script->notification_client;
    ASSERT_NE(client, nullptr);
    for (int i = 0; i < 3; ++i) {
        client->OnDefaultDeviceChanged(eRender, eConsole, L"{0.0.0.00000000}.{s}");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(script->starts, 1);
    EXPECT_EQ(script->stops, 0);

    script->default_ids[eRender] = L"{0.0.0.00000000}.{h}";
    client->OnDefaultDeviceChanged(eRender, eConsole, L"{0.0.0.00000000}.{h}");
    ASSERT_TRUE(eventually([&] { return script->starts == 2; }));
    EXPECT_EQ(script->activated_id, L"{0.0.0.00000000}.{h}");
    client->OnDefaultDeviceChanged(eRender, eConsole, L"{0.0.0.00000000}.{h}");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(script->starts, 2);
    stream->reset();
    EXPECT_EQ(script->live_objects, 0);
}

// Without the reconnect option there is no retry to wait for: the stream stays stopped until
// another change of the default is announced.
TEST_F(WasapiLoopback, AnOutputThatCannotBeFollowedIsReportedAndTheNextChangeRecovers) {
    // Stderr is compared whole: no spell without data may be reported, however slow the machine.
    WasapiSystemAudio patient{test::fake_enumerator(script), LoopbackTiming{5ms, 1000ms}};
    auto stream = patient.start(std::make_unique<RecordingSink>(deliveries));
    ASSERT_TRUE(stream) << stream.error();
    IMMNotificationClient* client = script->notification_client;
    ASSERT_NE(client, nullptr);
    ::testing::internal::CaptureStderr();
    // Set before the notification, since the backend looks up the default in answer to it.
    script->default_endpoint = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);  // the last output is gone
    client->OnDefaultDeviceChanged(eRender, eConsole, nullptr);
    // The old stream is stopped even though no new one can be opened.
    ASSERT_TRUE(eventually([&] { return script->stops == 1; }));
    // The stop comes before the failed lookup is reported, so the message gets a moment to be
    // written.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "wasapi system-audio: could not follow the new default output: No default output "
              "device found for system-audio capture\n");

    script->default_endpoint = S_OK;
    client->OnDefaultDeviceChanged(eRender, eConsole, L"{speakers-3}");
    // The refused move never reached Start, so the recovered stream is the second.
    ASSERT_TRUE(eventually([&] { return script->starts == 2; }));
    stream->reset();
    // Counted after the reset alone; `patient` itself is still alive.
    EXPECT_EQ(script->live_objects, 0);
    EXPECT_FALSE(deliveries->sink_alive);
}

TEST_F(WasapiLoopback, AMoveIsToldWithTheNewOutputsNameAndUnfollowedTheStreamStaysPut) {
    add_outputs();

    {
        FollowOptions unfollowed;
        // The empty device name still opens the default output, but the stream then stays on it.
        unfollowed.follow = false;
        auto stream = backend.start_following({}, std::make_unique<RecordingSink>(deliveries),
                                              std::move(unfollowed));
        ASSERT_TRUE(stream) << stream.error();
        EXPECT_EQ(script->notification_client, nullptr) << "no default watched";
    }

    struct Told {
        std::mutex mutex;
        std::vector<std::string> events;
    };
    // Shared with the callbacks, which hold copies and may run on another thread while the test
    // reads.
    auto told = std::make_shared<Told>();
    FollowOptions follow;
    follow.on_reopening = [told](StreamChange why) {
        std::lock_guard lock(told->mutex);
        // Another reason would be recorded as "?" and make the comparison at the end fail.
        told->events.push_back(why == StreamChange::default_changed ? "reopening" : "?");
    };
    follow.on_change = [told](const std::string& device, StreamChange why,
                              const std::string& text) {
        std::lock_guard lock(told->mutex);
        told->events.push_back(device + (why == StreamChange::default_changed ? " | " : " ? ") +
                               text);
    };
    auto stream =
        backend.start_following({}, std::make_unique<RecordingSink>(deliveries), std::move(follow));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_NE(script->notification_client, nullptr);
    // Changed before the notification: the fake does not implement GetDevice, so the new output
    // can only be found by asking for the default again.
    script->default_ids[eRender] = L"{0.0.0.00000000}.{h}";
    script->notification_client->OnDefaultDeviceChanged(eRender, eConsole, L"{0.0.0.00000000}.{h}");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(told->mutex);
        return told->events.size() == 2;
    }));
    stream->reset();
    // Read without the lock, as the reset has ended the thread that calls back. The reopening has
    // to be told before the change.
    EXPECT_THAT(told->events,
                ::testing::ElementsAre(
                    "reopening",
                    "Headphones | wasapi system audio follows the default output: Headphones"));
    EXPECT_EQ(script->activated_id, L"{0.0.0.00000000}.{h}");
    EXPECT_EQ(script->live_objects, 0);
}

// What a reconnecting stream tells: each on_reopening and on_change, in order, with when.
struct Told {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::chrono::steady_clock::time_point> reopenings;

    // Takes the lock itself, so it must not be called while holding the mutex.
    std::size_t size() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

// Turns the reason into text, so that a wrong one is readable when a comparison fails.
const char* change_name(StreamChange why) {
    switch (why) {
        case StreamChange::default_changed:
            return "default_changed";
        case StreamChange::stream_failed:
            return "stream_failed";
        case StreamChange::stalled:
            return "stalled";
        case StreamChange::server_restarted:
            return "server_restarted";
    }
    return "?";
}

// The callbacks hold their own reference to `told`, so a test may point its variable at a new one
// without affecting a stream made earlier.
FollowOptions reconnecting(const std::shared_ptr<Told>& told) {
    FollowOptions options;
    options.reconnect = true;
    options.on_reopening = [told](StreamChange why) {
        std::lock_guard lock(told->mutex);
        told->events.push_back(std::string("reopening ") + change_name(why));
        // Stored under the same lock as the event, so the n-th time belongs to the n-th reopening.
        told->reopenings.push_back(std::chrono::steady_clock::now());
    };
    options.on_change = [told](const std::string& device, StreamChange why,
                               const std::string& text) {
        std::lock_guard lock(told->mutex);
        // The " | " occurs only in change events, which lets a test tell them from reopenings.
        told->events.push_back(device + " | " + change_name(why) + " | " + text);
    };
    return options;
}

// Adds the callbacks' record and a backend with a 1000 ms limit. `backend` from the base keeps its
// 100 ms for the test that wants a stall.
class WasapiLoopbackReconnect : public WasapiLoopback {
  protected:
    std::shared_ptr<Told> told = std::make_shared<Told>();
    // No spell without data in these tests is meant as a stall, however slow the machine.
    WasapiSystemAudio patient{test::fake_enumerator(script), LoopbackTiming{5ms, 1000ms}};

    auto start_on(WasapiSystemAudio& on, const std::string& device = {}) {
        return on.start_following(device, std::make_unique<RecordingSink>(deliveries),
                                  reconnecting(told));
    }
    auto start_reconnecting(const std::string& device = {}) { return start_on(patient, device); }

    // Waits for the exact total since the record was last cleared, so values delivered twice make
    // it fail.
    bool delivered(std::size_t values) {
        return eventually([&] {
            std::lock_guard lock(deliveries->mutex);
            return deliveries->values.size() == values;
        });
    }
};

// Both cases run on one script, with the number of starts taken afresh for each.
TEST_F(WasapiLoopbackReconnect, AFailedStreamIsReopenedOnTheDefaultOrTheChosenOutput) {
    struct Case {
        std::string device;  // empty: the default
        std::wstring reopened_id;
        std::string told;
    };
    const Case cases[] = {
        {"", L"{0.0.0.00000000}.{s}",
         "Speakers | stream_failed | wasapi system audio reconnected to Speakers after a stream "
         "error"},
        {"Headphones", L"{0.0.0.00000000}.{h}",
         "Headphones | stream_failed | wasapi system audio reconnected to Headphones after a "
         "stream error"},
    };
    add_outputs();
    for (const Case& c : cases) {
        // No lock is needed, as no stream is running between the cases.
        deliveries->values.clear();
        told = std::make_shared<Told>();
        const int starts = script->starts;
        script->push_packet(stereo_packet({0.5f, 0.5f}));
        // The first read delivers the packet, the next finds the queue empty and fails once, and
        // the reopened stream then reads normally.
        script->fail_next_read_with(AUDCLNT_E_DEVICE_INVALIDATED);
        ::testing::internal::CaptureStderr();
        auto stream = start_reconnecting(c.device);
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE(eventually([&] { return told->size() == 2; })) << c.device;
        // One start to open and one to reopen.
        EXPECT_EQ(script->starts, starts + 2);
        // started_id and not activated_id, because listing the outputs activates clients as well.
        EXPECT_EQ(script->started_id, c.reopened_id);
        // Pushed once the change has been told, so the packet can only arrive through the reopened
        // stream.
        script->push_packet(stereo_packet({0.25f, 0.25f}));
        ASSERT_TRUE(delivered(4)) << c.device;
        stream->reset();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "wasapi system-audio stream error: AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)\n");
        EXPECT_THAT(told->events, ::testing::ElementsAre("reopening stream_failed", c.told));
        EXPECT_EQ(deliveries->values, (std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f}));
        EXPECT_FALSE(deliveries->sink_alive);
        EXPECT_EQ(script->live_objects, 0);
    }
}

TEST_F(WasapiLoopbackReconnect, AReopenRefusedAFewTimesIsToldOnceAndRetriedWithTheBackoff) {
    script->push_packet(stereo_packet({0.5f, 0.5f}));
    auto stream = start_reconnecting();
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(delivered(2));
    ::testing::internal::CaptureStderr();
    script->refused_activations = 3;
    script->fail_next_read_with(AUDCLNT_E_DEVICE_INVALIDATED);
    ASSERT_TRUE(eventually([&] { return told->size() == 5; }));
    script->push_packet(stereo_packet({0.25f, 0.25f}));
    ASSERT_TRUE(delivered(4));
    stream->reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "wasapi system-audio stream error: AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)\n"
              "wasapi system-audio: could not reopen the stream: IMMDevice::Activate failed: "
              "AUDCLNT_E_DEVICE_INVALIDATED (0x88890004) (trying again)\n");
    EXPECT_THAT(told->events,
                ::testing::ElementsAre("reopening stream_failed", "reopening stream_failed",
                                       "reopening stream_failed", "reopening stream_failed",
                                       "the default output | stream_failed | wasapi system audio "
                                       "reconnected to the default output after a stream error"));
    // At once, then 50 ms doubling.
    ASSERT_EQ(told->reopenings.size(), 4u);
    EXPECT_GE(told->reopenings[1] - told->reopenings[0], 45ms);
    EXPECT_GE(told->reopenings[2] - told->reopenings[1], 95ms);
    EXPECT_GE(told->reopenings[3] - told->reopenings[2], 195ms);
    // The first and the fourth open each: the loopback client and the silence's beside it.
    EXPECT_EQ(script->activations, 4);
    EXPECT_EQ(script->live_objects, 0);
}

TEST_F(WasapiLoopbackReconnect, ReopenedStreamsThatKeepFailingAreToldOnceAndReleasedCleanly) {
    script->push_packet(stereo_packet({0.5f, 0.5f}));
    auto stream = start_reconnecting();
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(delivered(2));
    ::testing::internal::CaptureStderr();
    // Opening still succeeds, but each new stream fails at its first read. A stream that merely
    // opens must therefore not reset the backoff.
    script->fail_reads_with(AUDCLNT_E_DEVICE_INVALIDATED);
    // At once, then after 50, 100 and 200 ms: not a stream every few milliseconds.
    ASSERT_TRUE(eventually([&] { return script->starts >= 5; }));
    stream->reset();  // while the stream keeps failing
    const int starts = script->starts;
    // Leaves room for reopenings between the poll and the reset, while a loop without the backoff
    // would be far beyond it.
    EXPECT_LE(starts, 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "wasapi system-audio stream error: AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)\n");
    std::lock_guard lock(told->mutex);
    // Nothing refuses an activation here, so each start but the first has one announcement.
    EXPECT_EQ(std::count(told->events.begin(), told->events.end(), "reopening stream_failed"),
              starts - 1);
    // Counts the change events: several streams were reopened, but the reconnection is told once
    // for the whole run of failures.
    EXPECT_EQ(std::count_if(told->events.begin(), told->events.end(),
                            [](const std::string& e) { return e.find(" | ") != e.npos; }),
              1);
    EXPECT_FALSE(deliveries->sink_alive);
    EXPECT_EQ(script->live_objects, 0);
    // A reopened stream is stopped before it is let go, the last one included.
    EXPECT_EQ(script->stops, script->starts);
}

TEST_F(WasapiLoopbackReconnect, SilenceIsNoStallWhileTheEndpointStaysAndAGoneOneIsReopened) {
    struct Case {
        const char* name;
        bool endpoint_goes;  // the default output is gone by the time the spell is judged
        int starts;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"working endpoint", false, 1, {}},
        {"endpoint gone",
         true,
         2,
         {"reopening stalled",
          "the default output | stalled | wasapi system audio reconnected to the default output "
          "after it stopped delivering"}},
    };
    add_outputs();
    for (const Case& c : cases) {
        script->default_ids[eRender] = L"{0.0.0.00000000}.{s}";
        deliveries->values.clear();
        told = std::make_shared<Told>();
        const int starts = script->starts;
        ::testing::internal::CaptureStderr();
        auto stream = start_on(backend);  // a spell without data is judged after 100 ms
        ASSERT_TRUE(stream) << stream.error();
        // Nothing playing from the start: no packets at all, which is said and not reopened.
        std::this_thread::sleep_for(250ms);
        EXPECT_EQ(script->starts, starts + 1) << c.name;
        EXPECT_EQ(told->size(), 0u) << c.name;
        // Written while the keeper has nothing to judge: the next spell comes after a packet.
        if (c.endpoint_goes) script->default_ids[eRender].clear();

        // Audio, then pauses of many times the spell, as when a video is paused twice.
        for (float value : {0.5f, 0.25f}) {
            script->push_packet(stereo_packet({value, value}));
            std::this_thread::sleep_for(600ms);
        }
        script->push_packet(stereo_packet({0.125f, 0.125f}));
        ASSERT_TRUE(delivered(6)) << c.name;
        stream->reset();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_THAT(err, ::testing::StartsWith("wasapi system-audio: no data for 0.")) << c.name;
        EXPECT_EQ(script->starts, starts + c.starts) << c.name;
        EXPECT_EQ(told->events, c.events) << c.name;
        EXPECT_EQ(deliveries->values,
                  (std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f, 0.125f, 0.125f}))
            << c.name;
        EXPECT_EQ(script->live_objects, 0) << c.name;
    }
}

}  // namespace
}  // namespace capture::platform::windows
