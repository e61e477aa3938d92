// The microphone's device layer over fake WASAPI objects.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_wasapi.hpp"
#include "platform/device_errors.hpp"
#include "platform/windows/audio_host.hpp"

namespace capture::platform::windows {
namespace {

using namespace std::chrono_literals;
using test::FakePacket;
using test::FakeScript;
using ::testing::HasSubstr;

// Polls `done` for up to two seconds; the capture thread works on its own schedule.
using test::eventually;

// `samples` is interleaved, so its size should be a multiple of `channels`: four 16-bit samples in
// two channels give 8 bytes and 2 frames.
template <class Sample>
FakePacket packet_of(std::vector<Sample> samples, UINT32 channels, DWORD flags = 0) {
    FakePacket packet;
    packet.bytes.resize(samples.size() * sizeof(Sample));
    std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    packet.frames = static_cast<UINT32>(samples.size() / channels);
    packet.flags = flags;
    return packet;
}

// What a stream's callbacks saw, shared with the capture thread.
template <class Sample>
struct Received {
    // Guards both vectors. The capture thread appends through the callbacks while the test thread
    // reads, so tests that look into the vectors directly take this lock too.
    std::mutex mutex;
    std::vector<std::vector<Sample>> blocks;
    std::vector<std::string> errors;

    DataCallback<Sample> data() {
        return [this](std::span<const Sample> block, const DeliveryTimeInfo&) {
            std::lock_guard lock(mutex);
            blocks.emplace_back(block.begin(), block.end());
        };
    }
    ErrorCallback error() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
        };
    }
    std::size_t block_count() {
        std::lock_guard lock(mutex);
        return blocks.size();
    }
    std::size_t error_count() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

class WasapiMic : public ::testing::Test {
  protected:
    // Float, 48 kHz, stereo is the default that the tests' `{48000, 2}` f32 streams match. A test
    // that needs another format overwrites it before asking the device.
    WasapiMic() { script->mix_format = test::extensible_format(true, 32, 48000, 2); }

    // Callers mostly use the result as a temporary, so the device is destroyed at the end of that
    // statement and a stream built from it has to live on alone.
    std::unique_ptr<InputDevice> device() {
        auto found = host.default_input_device();
        EXPECT_TRUE(found);
        return found;
    }

    // Declared before `host`, because members initialise in declaration order and the host's
    // enumerator is built from this script.
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    WasapiAudioHost host{test::fake_enumerator(script)};
};

TEST_F(WasapiMic, ReportsTheCaptureEndpointsMixFormat) {
    script->mix_format = test::extensible_format(false, 16, 44100, 1);
    auto mic = device();
    const auto config = mic->default_input_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->sample_rate, 44100u);
    EXPECT_EQ(config->channels, 1);
    EXPECT_EQ(config->format, SampleFormat::I16);
    EXPECT_EQ(script->flow_asked, eCapture);

    // The same `mic` sees the new format, so the mix format has to be read on each call and not
    // kept from the first. 12-bit integer samples map to no supported type.
    script->mix_format = test::extensible_format(false, 12, 44100, 1);
    EXPECT_EQ(mic->default_input_config().error(), device_errors::kStreamTypeNotSupported);
}

TEST_F(WasapiMic, NoDefaultEndpointMeansNoDevice) {
    script->default_endpoint = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    EXPECT_FALSE(host.default_input_device());
    // The endpoint is restored first, so the second failure can come only from creating the
    // enumerator.
    script->default_endpoint = S_OK;
    script->create_enumerator = REGDB_E_CLASSNOTREG;
    EXPECT_FALSE(host.default_input_device());
    EXPECT_EQ(script->live_objects, 0);
}

TEST_F(WasapiMic, StartFailuresCarryTheDeviceLayersTexts) {
    Received<float> received;
    const StreamConfig config{48000, 2};
    {
        // Finding the device still succeeds here; the refusal surfaces when its format is asked
        // for. The text must carry both the advice for the user and the HRESULT, 0x80070005 being
        // E_ACCESSDENIED.
        script->activate = E_ACCESSDENIED;
        const auto error = device()->default_input_config().error();
        EXPECT_THAT(error, HasSubstr("Settings > Privacy & security > Microphone"));
        EXPECT_THAT(error, HasSubstr("0x80070005"));
        script->activate = S_OK;
    }
    {
        script->initialize = AUDCLNT_E_DEVICE_INVALIDATED;
        auto built = device()->build_input_stream_f32(config, received.data(), received.error());
        EXPECT_EQ(built.error(), device_errors::kDeviceNotAvailable);
        script->initialize = S_OK;
    }
    {
        // A stream of another type than the mix format's, or another rate, is refused: the
        // engine would have to convert.
        auto as_i16 = device()->build_input_stream_i16(config, {}, {});
        // Empty callbacks are enough, since the mismatch is refused before a stream exists that
        // could call them.
        EXPECT_EQ(as_i16.error(), device_errors::kStreamConfigNotSupported);
        auto other_rate = device()->build_input_stream_f32({44100, 2}, {}, {});
        EXPECT_EQ(other_rate.error(), device_errors::kStreamConfigNotSupported);
    }
    {
        // A failing start leaves the build intact and shows only in play(), with a text of its own
        // that differs from the one for a failed build.
        script->start = AUDCLNT_E_DEVICE_INVALIDATED;
        auto built = device()->build_input_stream_f32(config, received.data(), received.error());
        ASSERT_TRUE(built) << built.error();
        EXPECT_EQ((*built)->play().error(), device_errors::kPlayDeviceNotAvailable);
        // The capture thread is gone again: nothing reads the stream that never ran.
        script->push_packet(packet_of<float>({0.5f, 0.5f}, 2));
        // Time for a leftover thread to show itself. The expected count is zero for the whole
        // test, because no earlier block got as far as a running stream.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(script->packet_size_calls, 0);
    }
    // Each stream and device lived inside its own block, so everything is released by now, on the
    // failing paths as well.
    EXPECT_EQ(script->live_objects, 0);
    EXPECT_EQ(received.block_count(), 0u);
}

TEST_F(WasapiMic, DeliversEachPacketAsOneBlockAndSilenceAsZeros) {
    script->mix_format = test::extensible_format(false, 16, 16000, 2);
    script->push_packet(packet_of<std::int16_t>({1, -1, 2, -2}, 2));
    // The sevens stand for leftover buffer contents. With the silent flag they must be ignored,
    // yet the block keeps its length: three stereo frames become six zeros.
    script->push_packet(packet_of<std::int16_t>({7, 7, 7, 7, 7, 7}, 2, AUDCLNT_BUFFERFLAGS_SILENT));
    script->push_packet(packet_of<std::int16_t>({3, -3}, 2));

    Received<std::int16_t> received;
    auto built = device()->build_input_stream_i16({16000, 2}, received.data(), received.error());
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(script->initialize_flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
              static_cast<DWORD>(AUDCLNT_STREAMFLAGS_EVENTCALLBACK));
    EXPECT_EQ(script->initialize_flags & AUDCLNT_STREAMFLAGS_LOOPBACK, 0u);
    // The packets were queued before the build, so a stream that read too early would already have
    // delivered one.
    EXPECT_EQ(received.block_count(), 0u) << "nothing before play";

    ASSERT_TRUE((*built)->play());
    ASSERT_TRUE((*built)->play()) << "a second play is no error";
    ASSERT_TRUE(eventually([&] { return received.block_count() == 3; }));
    // Counts both play() calls: the second must return success without starting the client again.
    EXPECT_EQ(script->starts, 1);
    EXPECT_EQ(script->reads_before_start, 0) << "the thread reads only a running stream";
    // Declared after `built`, so it is unlocked before the stream is destroyed and a callback
    // waiting for the mutex is not held up during teardown.
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.blocks[0], (std::vector<std::int16_t>{1, -1, 2, -2}));
    EXPECT_EQ(received.blocks[1], (std::vector<std::int16_t>(6, 0)));
    EXPECT_EQ(received.blocks[2], (std::vector<std::int16_t>{3, -3}));
}

TEST_F(WasapiMic, InvalidationReachesTheErrorCallbackOnceAndReadingStops) {
    // One good packet comes ahead of the failure, to show that data read before the invalidation
    // is still delivered.
    script->push_packet(packet_of<float>({0.5f, 0.5f}, 2));
    script->fail_reads_with(AUDCLNT_E_DEVICE_INVALIDATED);
    Received<float> received;
    auto built = device()->build_input_stream_f32({48000, 2}, received.data(), received.error());
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE((*built)->play());

    // Waits for at least one error, not exactly one; the comparison of the whole vector after the
    // pause is what catches a repeated report.
    ASSERT_TRUE(eventually([&] { return received.error_count() > 0; }));
    const int reads = script->packet_size_calls;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(script->packet_size_calls, reads) << "a failed stream is not read again";
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.blocks.size(), 1u);
    EXPECT_EQ(received.errors,
              std::vector<std::string>{std::string(device_errors::kDeviceNotAvailable)});
}

TEST_F(WasapiMic, ReleaseStopsTheThreadAndEveryComReference) {
    Received<float> received;
    auto built = device()->build_input_stream_f32({48000, 2}, received.data(), received.error());
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE((*built)->play());
    // Pushed after play(), so the packet reaches a stream that is already running, unlike in the
    // tests that queue first.
    script->push_packet(packet_of<float>({0.1f, 0.2f}, 2));
    ASSERT_TRUE(eventually([&] { return received.block_count() == 1; }));
    // The capture thread reads from inside an apartment of its own.
    EXPECT_TRUE(script->reader_in_apartment);
    // The device is gone already; the stream keeps what it needs.
    EXPECT_GT(script->live_objects, 0);

    // Destroys the stream inside the expected. The counts are checked at once, without polling, so
    // the destructor must have stopped the client and dropped its references before it returns.
    built->reset();
    EXPECT_EQ(script->live_objects, 0);
    EXPECT_EQ(script->stops, 1);
    // The baseline is taken after the release; a thread still alive would raise it when the next
    // packet arrives.
    const int reads = script->packet_size_calls;
    script->push_packet(packet_of<float>({0.3f, 0.4f}, 2));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(script->packet_size_calls, reads);
    EXPECT_EQ(received.block_count(), 1u);
}

}  // namespace
}  // namespace capture::platform::windows
