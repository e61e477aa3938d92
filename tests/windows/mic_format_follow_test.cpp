// The followed microphone on WASAPI moving to a new default endpoint of another mix format: the
// new stream opens in that endpoint's own format, and the capture library's follower hands the
// track its rate for a converter, over fake WASAPI objects.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/sources/pipeline.hpp"
#include "fake_wasapi.hpp"
#include "platform/windows/audio_host.hpp"
#include "platform/windows/system_audio_backend.hpp"

namespace capture::platform::windows {
namespace {

using namespace std::chrono_literals;
using test::FakeEndpoint;
using test::FakePacket;
using test::FakeScript;

using test::eventually;

FakeEndpoint microphone(const wchar_t* id, const wchar_t* name, WAVEFORMATEXTENSIBLE format) {
    FakeEndpoint endpoint;
    endpoint.id = id;
    endpoint.friendly_name = name;
    endpoint.flow = eCapture;
    endpoint.mix_format = format;
    return endpoint;
}

// One frame of every channel at half scale, in the endpoint's own sample type.
FakePacket half_scale_frame(const WAVEFORMATEXTENSIBLE& format) {
    FakePacket packet;
    packet.frames = 1;
    const WORD channels = format.Format.nChannels;
    if (format.Format.wBitsPerSample == 16) {
        const std::vector<std::int16_t> samples(channels, 16384);
        packet.bytes.resize(samples.size() * sizeof(std::int16_t));
        std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    } else {
        const std::vector<float> samples(channels, 0.5f);
        packet.bytes.resize(samples.size() * sizeof(float));
        std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    }
    return packet;
}

TEST(FollowedWasapiMicrophone, ANewDefaultInAnotherMixFormatOpensInItsOwnFormat) {
    auto script = std::make_shared<FakeScript>();
    script->endpoints.push_back(microphone(L"{0.0.1.00000000}.{array}", L"Microphone Array",
                                           test::extensible_format(true, 32, 48000, 2)));
    script->default_ids[eCapture] = L"{0.0.1.00000000}.{array}";
    struct Case {
        const wchar_t* id;
        const wchar_t* name;
        WAVEFORMATEXTENSIBLE format;
    };
    const Case cases[] = {
        {L"{0.0.1.00000000}.{hands-free}", L"Headset (Hands-Free)",
         test::extensible_format(false, 16, 16000, 1)},
        {L"{0.0.1.00000000}.{usb}", L"USB Microphone", test::extensible_format(true, 32, 44100, 2)},
        {L"{0.0.1.00000000}.{interface}", L"Line In (Interface)",
         test::extensible_format(false, 16, 96000, 4)},
        {L"{0.0.1.00000000}.{array}", L"Microphone Array",
         test::extensible_format(true, 32, 48000, 2)},
    };
    for (const Case& c : cases) {
        if (c.id != script->default_ids[eCapture]) {
            script->endpoints.push_back(microphone(c.id, c.name, c.format));
        }
    }

    WasapiAudioHost host{test::fake_enumerator(script)};
    WasapiSystemAudio system{test::fake_enumerator(script)};
    std::mutex mutex;
    std::vector<std::uint32_t> prepared;
    std::vector<std::string> followed;
    PipelineOptions options;
    options.system = false;
    options.follow_mic = true;
    options.prepare_mic_rate = [&](std::uint32_t rate) {
        std::lock_guard lock(mutex);
        prepared.push_back(rate);
    };
    options.on_mic_follow = [&](const mic::MicFollowEvent& event) {
        std::lock_guard lock(mutex);
        followed.push_back(event.device);
    };
    auto [tx, rx] = watchdog::make_watchdog_channel();
    auto started = start_capture_pipeline(Platform{host, system}, std::move(tx), options);
    ASSERT_TRUE(started) << started.error();
    CaptureHandle handle = std::move(*started);
    EXPECT_EQ(handle.mic_sample_rate, 48000u);

    std::size_t n = 0;
    for (const Case& c : cases) {
        const DWORD rate = c.format.Format.nSamplesPerSec;
        SCOPED_TRACE(rate);
        script->default_ids[eCapture] = c.id;
        ASSERT_NE(script->notification_client, nullptr);
        script->notification_client->OnDefaultDeviceChanged(eCapture, eConsole, c.id);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return followed.size() == n + 1;
        }));
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(prepared.size(), n + 1);
            EXPECT_EQ(prepared.back(), rate);
        }
        {
            std::lock_guard lock(script->mutex);
            EXPECT_EQ(script->started_id, c.id);
            // Opened in the endpoint's mix format: the engine converts nothing.
            ASSERT_TRUE(script->initialize_format);
            EXPECT_EQ(script->initialize_format->Format.nSamplesPerSec, rate);
            EXPECT_EQ(script->initialize_format->Format.nChannels, c.format.Format.nChannels);
            EXPECT_EQ(script->initialize_format->Format.wBitsPerSample,
                      c.format.Format.wBitsPerSample);
        }
        // The new stream's first delivery lands mixed down to one value a frame and announces
        // its rate; the next one does not.
        for (int i = 0; i < 2; ++i) script->push_packet(half_scale_frame(c.format));
        ASSERT_TRUE(eventually([&] { return handle.mic_consumer.available() == 2; }));
        float values[2] = {};
        ASSERT_TRUE(handle.mic_consumer.pop_block(values));
        EXPECT_NEAR(values[0], 0.5f, 1e-3f);
        EXPECT_NEAR(values[1], 0.5f, 1e-3f);
        DeliveryMark first;
        DeliveryMark second;
        ASSERT_TRUE(handle.mic_consumer.pop_mark(first));
        ASSERT_TRUE(handle.mic_consumer.pop_mark(second));
        EXPECT_EQ(first.stream_rate, rate);
        EXPECT_EQ(second.stream_rate, 0u);
        ++n;
    }
    handle.mic_follower.reset();
    EXPECT_EQ(script->live_objects, 0);
}

}  // namespace
}  // namespace capture::platform::windows
