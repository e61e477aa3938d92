#include "platform/macos/portable/host_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "capture/timeline/delivery_timing.hpp"

namespace capture::platform::macos {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Apple silicon's timebase (24 MHz ticks) and Intel's (nanosecond ticks).
constexpr HostTimebase kAppleSilicon{125, 3};
constexpr HostTimebase kIntel{1, 1};

std::uint64_t ns_to_ticks(std::uint64_t ns, HostTimebase timebase) {
    return ns / timebase.numer * timebase.denom +
           ns % timebase.numer * timebase.denom / timebase.numer;
}

TEST(HostTime, TicksBecomeNanosecondsForAnyUptime) {
    const struct {
        std::uint64_t ticks;
        HostTimebase timebase;
        std::uint64_t ns;
    } cases[] = {
        {0, kAppleSilicon, 0},
        {24'000'000, kAppleSilicon, 1'000'000'000},
        {3, kAppleSilicon, 125},
        {1, kAppleSilicon, 41},  // 41.67 ns, truncated
        // A year of uptime: ticks * 125 would still fit, ten thousand years would not.
        {24'000'000ull * 86'400 * 365, kAppleSilicon, 1'000'000'000ull * 86'400 * 365},
        {24'000'000ull * 86'400 * 365 * 10'000, kAppleSilicon,
         1'000'000'000ull * 86'400 * 365 * 10'000},
        {123'456'789, kIntel, 123'456'789},
        {5, HostTimebase{}, 0},  // no timebase read: nothing can be placed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_ticks_to_ns(c.ticks, c.timebase), c.ns)
            << c.ticks << " at " << c.timebase.numer << "/" << c.timebase.denom;
    }
}

// A valid host time places the cycle's last frame exactly, whatever the callback's delay: the
// latency handed over is the stamp's age at the read, less the cycle's length, plus the device's
// own latency; the stamp is on the device's clock.
TEST(HostTime, AValidHostTimePlacesTheCycleExactly) {
    const std::uint64_t first_ns = 3'600'000'000'000;  // an hour after boot
    const struct {
        const char* name;
        HostTimebase timebase;
        std::uint32_t flags;
        std::uint64_t frames;
        double rate;
        std::int64_t read_after_end_ns;  // when the callback read the clock, after the last frame
        std::uint32_t latency_frames;
        std::chrono::nanoseconds latency;
    } cases[] = {
        {"on time", kAppleSilicon, kHostTimeValid, 512, 48000, 0, 0, 0ns},
        {"3 ms late", kAppleSilicon, kHostTimeValid, 512, 48000, 3'000'000, 0, 3ms},
        {"with the device's latency", kIntel, kHostTimeValid | 1u, 480, 48000, 1'000'000, 96, 3ms},
        {"a burst 400 ms late", kIntel, kHostTimeValid, 160, 16000, 400'000'000, 0, 400ms},
        // A stamp a little ahead of the read (the clock read before the HAL's model caught up)
        // counts as the read, never as a frame from the future.
        {"ahead of the read", kIntel, kHostTimeValid, 512, 48000, -500'000, 48, 1ms},
    };
    for (const auto& c : cases) {
        const auto length_ns =
            static_cast<std::int64_t>(static_cast<double>(c.frames) * 1e9 / c.rate + 0.5);
        const auto now_ns = static_cast<std::uint64_t>(static_cast<std::int64_t>(first_ns) +
                                                       length_ns + c.read_after_end_ns);
        const DeliveryTimeInfo info = render_timing(
            HostStamp{c.flags, ns_to_ticks(first_ns, c.timebase)}, ns_to_ticks(now_ns, c.timebase),
            c.timebase, c.frames, c.rate, c.latency_frames);
        EXPECT_TRUE(info.on_server_clock) << c.name;
        EXPECT_FALSE(info.arrival.has_value()) << c.name;
        // Within a tick of Apple silicon's clock.
        EXPECT_NEAR(static_cast<double>(info.latency.count()),
                    static_cast<double>(c.latency.count()), 50.0)
            << c.name;
    }
}

// Without a usable stamp the cycle is placed by its arrival, as before: {} hands the receiver's
// own clock through unchanged.
TEST(HostTime, AStampThatCannotBeReadFallsBackToTheArrival) {
    const std::uint64_t first = 3'600'000'000'000;
    const std::uint64_t now = first + 20'000'000;
    const struct {
        const char* name;
        HostStamp stamp;
        std::uint64_t now;
        HostTimebase timebase;
        double rate;
    } cases[] = {
        {"no flags", {0, first}, now, kIntel, 48000},
        {"sample time only", {1u, first}, now, kIntel, 48000},
        {"valid flag, no time", {kHostTimeValid, 0}, now, kIntel, 48000},
        {"no timebase", {kHostTimeValid, first}, now, HostTimebase{}, 48000},
        {"no rate", {kHostTimeValid, first}, now, kIntel, 0},
        // Seconds off the read: a stamp of some other clock.
        {"two seconds old", {kHostTimeValid, first}, first + 2'000'000'000, kIntel, 48000},
        {"two seconds ahead", {kHostTimeValid, first + 2'000'000'000}, first, kIntel, 48000},
    };
    for (const auto& c : cases) {
        const DeliveryTimeInfo info = render_timing(c.stamp, c.now, c.timebase, 512, c.rate, 96);
        EXPECT_EQ(info.latency, 0ns) << c.name;
        EXPECT_FALSE(info.on_server_clock) << c.name;
        EXPECT_FALSE(info.arrival.has_value()) << c.name;
    }
}

TEST(HostTime, APresentationTimeIsReadAtAnyScaleAndOnlyWhenNumeric) {
    const std::uint64_t first_ns = 7'200'123'456'789;  // two hours after boot
    const std::uint64_t now_ticks = ns_to_ticks(first_ns + 21'333'333 + 5'000'000, kAppleSilicon);
    const struct {
        const char* name;
        MediaTime time;
        bool placed;
    } cases[] = {
        {"nanosecond scale",
         {static_cast<std::int64_t>(first_ns), 1'000'000'000, kMediaTimeValid},
         true},
        {"rounded, at the host's 24 MHz",
         {static_cast<std::int64_t>(ns_to_ticks(first_ns, kAppleSilicon)), 24'000'000,
          kMediaTimeValid | (1u << 1)},
         true},
        {"not valid", {static_cast<std::int64_t>(first_ns), 1'000'000'000, 0}, false},
        {"indefinite",
         {static_cast<std::int64_t>(first_ns), 1'000'000'000, kMediaTimeValid | (1u << 4)},
         false},
        {"positive infinity",
         {static_cast<std::int64_t>(first_ns), 1'000'000'000, kMediaTimeValid | (1u << 2)},
         false},
        {"no scale", {static_cast<std::int64_t>(first_ns), 0, kMediaTimeValid}, false},
        {"negative", {-1, 48000, kMediaTimeValid}, false},
        // A stream clock that starts at zero is no host time.
        {"from zero", {1024, 48000, kMediaTimeValid}, false},
    };
    for (const auto& c : cases) {
        const DeliveryTimeInfo info =
            presentation_timing(c.time, now_ticks, kAppleSilicon, 1024, 48000);
        // Its precision is not documented: judged as arrivals are.
        EXPECT_FALSE(info.on_server_clock) << c.name;
        EXPECT_FALSE(info.arrival.has_value()) << c.name;
        if (c.placed) {
            EXPECT_NEAR(static_cast<double>(info.latency.count()), 5e6, 100.0) << c.name;
        } else {
            EXPECT_EQ(info.latency, 0ns) << c.name;
        }
    }
}

Clock::time_point g_receiver_now;
Clock::time_point receiver_clock() {
    return g_receiver_now;
}

// Deliveries whose callbacks run up to 8 ms late, in bursts after a held-up thread, placed by
// their stamps: a stretch the device skipped (an overload, a buffer the HAL dropped) comes out of
// the track's timing as a gap of its length, at its place, and a callback that was only late
// loses nothing.
TEST(HostTime, ASkipInTheStampsIsAGapOfItsLengthAndALateCallbackNone) {
    constexpr double kRate = 48000.0;
    const struct {
        const char* name;
        bool presentation;  // a sample buffer's presentation time, else an AUHAL host time
        std::uint64_t frames;
        double skip_at;   // seconds of audio before the device skipped
        double skip;      // seconds it skipped
        double held_at;   // a callback held up at this second
        double held_for;  // by this long
    } cases[] = {
        {"an overload skips 15 ms", false, 512, 3.0, 0.015, 6.0, 0.030},
        {"a dropped cycle", false, 512, 4.0, 512 / kRate, 2.0, 0.060},
        {"nothing skipped", false, 256, 99.0, 0.0, 5.0, 0.080},
        {"presentation times skip 40 ms", true, 1024, 3.5, 0.040, 6.0, 0.050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(11);
        std::uniform_real_distribution<double> late(0.0, 0.008);
        capture::DeliveryTiming timing(kRate, 1, nullptr);
        const double boot_offset = 3600.0;  // the host clock's reading at the start, in seconds
        const Clock::time_point origin = Clock::time_point{} + 1h;  // the receiver's clock then

        std::vector<std::uint64_t> missing;
        capture::RingSegment segment;
        auto drain = [&](Clock::time_point now, bool final) {
            while (timing.next(segment, now, final)) {
                if (segment.missing > 0) missing.push_back(segment.missing);
            }
        };

        double device = 0.0;  // the device's time of the next cycle's first frame
        double read = 0.0;    // when the latest callback read the clock
        double audio = 0.0;   // seconds of audio delivered
        bool skipped = false;
        bool held = false;
        std::uint64_t end = 0;
        while (audio < 10.0) {
            if (!skipped && audio >= c.skip_at) {
                skipped = true;
                device += c.skip;
            }
            const double length = static_cast<double>(c.frames) / kRate;
            double at = device + length + 0.001 + late(random);
            if (!held && audio >= c.held_at) {
                held = true;
                at += c.held_for;
            }
            read = std::max(read, at);  // the cycles after a held-up one come in a burst
            const auto ticks = [&](double seconds) {
                return ns_to_ticks(static_cast<std::uint64_t>((boot_offset + seconds) * 1e9),
                                   kAppleSilicon);
            };
            const DeliveryTimeInfo info =
                c.presentation
                    ? presentation_timing(
                          MediaTime{static_cast<std::int64_t>((boot_offset + device) * 1e9),
                                    1'000'000'000, kMediaTimeValid},
                          ticks(read), kAppleSilicon, c.frames, kRate)
                    : render_timing(HostStamp{kHostTimeValid, ticks(device)}, ticks(read),
                                    kAppleSilicon, c.frames, kRate, 0);
            ASSERT_TRUE(info.latency > 0ns);
            g_receiver_now = origin + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(read));
            end += c.frames;
            timing.observe(
                DeliveryMark{end, 0, info.last_frame_at(receiver_clock), info.on_server_clock});
            drain(g_receiver_now, false);
            device += length;
            audio += length;
        }
        drain(g_receiver_now, true);

        if (c.skip == 0.0) {
            EXPECT_TRUE(missing.empty());
        } else {
            ASSERT_EQ(missing.size(), 1u);
            EXPECT_NEAR(static_cast<double>(missing[0]), c.skip * kRate, 2.0);
        }
    }
}

}  // namespace
}  // namespace capture::platform::macos
