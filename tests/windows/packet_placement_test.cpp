// Where WASAPI packets land on a track's timeline: by the engine's performance-counter stamp
// where a packet has one, by its arrival where not, over fake WASAPI objects; and the track's
// timeline fed by those packets through the capture library.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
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
using Clock = std::chrono::steady_clock;
using test::FakePacket;
using test::FakeScript;

using test::eventually;

// `frames` frames of `channels` floats of `value`.
FakePacket float_packet(UINT32 frames, UINT32 channels, float value, DWORD flags = 0,
                        UINT64 stamp = 0) {
    std::vector<float> samples(std::size_t{frames} * channels, value);
    FakePacket packet;
    packet.bytes.resize(samples.size() * sizeof(float));
    std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    packet.frames = frames;
    packet.flags = flags;
    packet.stamp = stamp;
    return packet;
}

// The steady clock and the performance counter read together, so a stamp can be said as an
// instant on the clock the library places deliveries by.
struct ClockPair {
    Clock::time_point steady = Clock::now();
    UINT64 counter = test::counter_now_100ns();

    UINT64 stamp_at(Clock::duration from_now) const {
        return counter +
               static_cast<UINT64>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(from_now).count() / 100);
    }
};

// Each delivery's last frame on the steady clock, as the library reads it.
struct Placements {
    std::mutex mutex;
    std::vector<Clock::time_point> last_frames;

    void add(const DeliveryTimeInfo& timing) {
        const auto at = timing.last_frame_at(&Clock::now);
        std::lock_guard lock(mutex);
        last_frames.push_back(at);
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return last_frames.size();
    }
};

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(a - b).count();
}

// A packet read long after the device recorded it is placed where its stamp says, on the
// microphone and on loopback alike; one without a usable stamp is placed by its arrival.
TEST(PacketStamps, APacketIsPlacedByItsStampOrElseByItsArrival) {
    struct Case {
        const char* what;
        std::optional<Clock::duration> stamped;  // when its first frame was, from now; none: 0
        DWORD flags;
        bool by_stamp;
    };
    const Case cases[] = {
        {"recorded 300 ms before it was read", -300ms, 0, true},
        {"silent, recorded 120 ms before", -120ms, AUDCLNT_BUFFERFLAGS_SILENT, true},
        {"first after a discontinuity", -80ms, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, true},
        {"no stamp", std::nullopt, 0, false},
        {"a stamp the engine calls wrong", -300ms, AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, false},
        {"a stamp after the read", 5s, 0, false},
    };
    constexpr UINT32 kFrames = 480;  // 10 ms at 48 kHz
    for (const bool loopback : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (loopback ? " (loopback)" : " (microphone)"));
            auto script = std::make_shared<FakeScript>();
            script->mix_format = test::extensible_format(true, 32, 48000, 2);
            const ClockPair now;
            script->push_packet(
                float_packet(kFrames, 2, 0.25f, c.flags, c.stamped ? now.stamp_at(*c.stamped) : 0));
            Placements placed;
            const auto read_from = Clock::now();
            if (loopback) {
                class Sink final : public AudioSink {
                  public:
                    explicit Sink(Placements& out) : out_(out) {}
                    void on_output(const SystemAudioDelivery&,
                                   const DeliveryTimeInfo& timing) override {
                        out_.add(timing);
                    }

                  private:
                    Placements& out_;
                };
                WasapiSystemAudio backend{test::fake_enumerator(script), LoopbackTiming{5ms, 0ms}};
                auto stream = backend.start(std::make_unique<Sink>(placed));
                ASSERT_TRUE(stream) << stream.error();
                ASSERT_TRUE(eventually([&] { return placed.size() == 1; }));
            } else {
                WasapiAudioHost host{test::fake_enumerator(script)};
                auto mic = host.default_input_device();
                ASSERT_TRUE(mic);
                auto stream = mic->build_input_stream_f32(
                    {48000, 2},
                    [&](std::span<const float>, const DeliveryTimeInfo& timing) {
                        placed.add(timing);
                    },
                    [](const std::string&) {});
                ASSERT_TRUE(stream) << stream.error();
                ASSERT_TRUE((*stream)->play());
                ASSERT_TRUE(eventually([&] { return placed.size() == 1; }));
            }
            const auto read_until = Clock::now();
            std::lock_guard lock(placed.mutex);
            const Clock::time_point last_frame = placed.last_frames.front();
            if (c.by_stamp) {
                // The counter and the clock are read a few microseconds apart, unless a busy
                // machine holds the thread between them; the arrival is 70 ms or more away.
                EXPECT_NEAR(ms_between(last_frame, now.steady + *c.stamped + 10ms), 0.0, 10.0);
            } else {
                EXPECT_GE(last_frame, read_from);
                EXPECT_LE(last_frame, read_until);
            }
        }
    }
}

// A track's timeline fed by stamped packets through the capture library: packets read in bursts
// long after their stamps leave no gap, and frames the engine dropped (a discontinuity 50 ms
// long) become one gap of that length at its place. The discontinuity flag of the stream's first
// packet makes none.
TEST(PacketStamps, TheTimelineFillsADiscontinuityAtItsPlaceAndNowhereElse) {
    auto script = std::make_shared<FakeScript>();
    script->mix_format = test::extensible_format(true, 32, 48000, 1);
    WasapiAudioHost host{test::fake_enumerator(script)};
    WasapiSystemAudio system{test::fake_enumerator(script)};
    PipelineOptions options;
    options.system = false;
    auto [tx, rx] = watchdog::make_watchdog_channel();
    auto started = start_capture_pipeline(Platform{host, system}, std::move(tx), options);
    ASSERT_TRUE(started) << started.error();
    CaptureHandle handle = std::move(*started);

    // 3 s of 20 ms packets recorded 4 s ago and read in two bursts; packet 60 comes after 50 ms
    // the engine dropped.
    constexpr UINT32 kFrames = 960;
    constexpr int kPackets = 150;
    constexpr int kAfterHole = 60;
    const ClockPair now;
    for (int burst = 0; burst < 2; ++burst) {
        for (int k = burst * kPackets / 2; k < (burst + 1) * kPackets / 2; ++k) {
            const auto first_frame = -4s + k * 20ms + (k >= kAfterHole ? 50ms : 0ms);
            const DWORD flags =
                k == 0 || k == kAfterHole ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
            script->push_packet(float_packet(kFrames, 1, 0.5f, flags, now.stamp_at(first_frame)));
        }
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(script->mutex);
            return script->packets.empty();
        }));
        std::this_thread::sleep_for(150ms);
    }
    ASSERT_TRUE(eventually(
        [&] { return handle.mic_consumer.available() == std::size_t{kPackets} * kFrames; }));

    GapCauseNote& note = handle.gap_cause(TrackKind::mic);
    DeliveryTiming timing(48000, 1, &note);
    DeliveryMark mark;
    int marks = 0;
    while (handle.mic_consumer.pop_mark(mark)) {
        timing.observe(mark);
        ++marks;
    }
    EXPECT_EQ(marks, kPackets);
    std::vector<RingSegment> segments;
    RingSegment segment;
    const auto later = Clock::now() + 10s;
    while (timing.next(segment, later, false)) segments.push_back(segment);
    while (timing.next(segment, later, true)) segments.push_back(segment);

    std::vector<RingSegment> holes;
    for (const RingSegment& s : segments) {
        if (s.missing > 0) holes.push_back(s);
    }
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0].begin, std::uint64_t{kAfterHole} * kFrames);
    EXPECT_NEAR(static_cast<double>(holes[0].missing), 0.050 * 48000, 48.0);  // within 1 ms
    // The engine dropped frames of a stream that stayed open.
    EXPECT_EQ(holes[0].cause, GapCause::stalled);
    handle.mic_stream.reset();
    EXPECT_EQ(script->live_objects, 0);
}

}  // namespace
}  // namespace capture::platform::windows
