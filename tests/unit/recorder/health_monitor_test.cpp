#include "capture/recorder/health_monitor.hpp"

#include <gtest/gtest.h>

namespace capture {
namespace {

using std::chrono::milliseconds;

std::vector<Event::Kind> kinds(const std::vector<Event>& events) {
    std::vector<Event::Kind> result;
    for (const auto& e : events) result.push_back(e.kind);
    return result;
}

TEST(HealthMonitor, EachConditionWarnsOnceUntilItClears) {
    using K = Event::Kind;
    struct Step {
        milliseconds since_sound;
        std::optional<milliseconds> since_delivery;
        std::uint64_t dropped;
        std::vector<K> expected;
    };
    const std::vector<Step> steps = {
        {milliseconds(9'999), milliseconds(1'999), 0, {}},
        {milliseconds(10'000), milliseconds(2'000), 0, {K::Silence, K::NoDelivery}},
        {milliseconds(20'000), milliseconds(5'000), 0, {}},  // still the same episodes
        {milliseconds(0), milliseconds(10), 0, {K::Recovered, K::Recovered}},  // both clear
        {milliseconds(0), milliseconds(10), 0, {}},                            // said once
        {milliseconds(10'250), milliseconds(2'500), 0, {K::Silence, K::NoDelivery}},
        {milliseconds(0), milliseconds(0), 480, {K::Recovered, K::Recovered, K::Dropped}},
        {milliseconds(0), milliseconds(0), 480, {}},
        {milliseconds(0), milliseconds(0), 960, {K::Dropped}},
    };
    HealthMonitor monitor;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto events = monitor.observe(
            Track::System, {true, steps[i].since_sound, steps[i].since_delivery, steps[i].dropped});
        EXPECT_EQ(kinds(events), steps[i].expected) << "step " << i;
        if (kinds(events) == std::vector<K>{K::Recovered, K::Recovered}) {
            EXPECT_EQ(events[0].ended, K::Silence);
            EXPECT_EQ(events[0].text, "recovered: the system audio delivers sound again");
            EXPECT_EQ(events[1].ended, K::NoDelivery);
            EXPECT_EQ(events[1].text, "recovered: the system audio delivers again");
        }
        for (const auto& e : events) EXPECT_EQ(e.track, Track::System);
    }
}

TEST(HealthMonitor, TextsNameTheTrackAndTracksAreKeptApart) {
    HealthMonitor monitor;
    auto mic = monitor.observe(Track::Mic, {true, milliseconds(10'000), std::nullopt, 96});
    ASSERT_EQ(mic.size(), 2u);
    EXPECT_EQ(mic[0].text,
              "the microphone delivers only silence: muted, or no permission to record?");
    EXPECT_EQ(mic[1].text, "microphone: 96 samples dropped (the recorder fell behind)");
    // The system track has its own state; a track not recorded never warns.
    auto sys = monitor.observe(Track::System, {true, milliseconds(0), milliseconds(3'000), 0});
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].text, "system audio has delivered nothing for 2 s");
    EXPECT_TRUE(monitor.observe(Track::Mic, {false, milliseconds(60'000), milliseconds(60'000), 9})
                    .empty());
    EXPECT_EQ(device_error_text(Track::Mic, "The requested device is no longer available."),
              "microphone error: The requested device is no longer available.");
}

TEST(HealthMonitor, NonFiniteTextCountsTheSamples) {
    EXPECT_EQ(non_finite_text(Track::Mic, 2),
              "the microphone delivered 2 samples that were not numbers; they are written as "
              "silence");
    EXPECT_EQ(non_finite_text(Track::System, 1),
              "the system audio delivered 1 sample that was not a number; it is written as "
              "silence");
}

}  // namespace
}  // namespace capture

namespace capture {
namespace {

// The time the process was stopped is taken out of what the checks see, and nothing else.
// Silence is judged on the audio a track holds: a sound that came back but is not written yet
// (the mixer holds a gap for its confirmation) ends it; the time past the written audio counts only
// beyond the lag the mixer may have, so a device that delivers nothing still falls silent.
TEST(HealthMonitor, SilenceIsJudgedOnTheAudioTheTrackHolds) {
    using namespace std::chrono_literals;
    const std::chrono::steady_clock::time_point start{std::chrono::hours(1)};
    const struct {
        const char* what;
        std::chrono::milliseconds last_sound, audio_end, now, expected;
    } cases[] = {
        {"silence written up to now", 0ms, 10200ms, 10400ms, 10200ms},
        {"sound back, still held for its gap's confirmation", 0ms, 9000ms, 10500ms, 9000ms},
        {"nothing written since the start", 0ms, 0ms, 13000ms, 10500ms},
        {"the written audio trails by more than the lag", 1000ms, 6000ms, 10000ms, 6500ms},
        {"sound in the latest audio", 8000ms, 8000ms, 8200ms, 0ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(silence_on_timeline(start + c.last_sound, start + c.audio_end, start + c.now),
                  c.expected)
            << c.what;
    }
}

TEST(HealthMonitor, TheStoppedTimeIsNoSilenceAndNoStall) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    const auto ago = [&](int ms) { return now - milliseconds(ms); };
    struct Case {
        const char* name;
        int since_ms;
        PauseWatch::Stop stop;
        int seen_ms;
    };
    const Case cases[] = {
        {"no stop", 2500, {now, now}, 2500},
        {"a stop before it", 500, {ago(9000), ago(4000)}, 500},
        {"a stop inside it", 6000, {ago(5000), ago(200)}, 1200},
        {"a stop under way", 3000, {ago(2900), now}, 100},
        {"since began in the stop", 3000, {ago(8000), ago(1000)}, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(excluding_stop(milliseconds(c.since_ms), now, c.stop), milliseconds(c.seen_ms))
            << c.name;
    }
    // 30 s stopped after the last delivery and sound, 300 ms since it went on: no warning.
    HealthMonitor monitor;
    const PauseWatch::Stop stop{ago(30300), ago(300)};
    TrackObservation seen;
    seen.recorded = true;
    seen.since_sound = excluding_stop(milliseconds(30400), now, stop);
    seen.since_delivery = excluding_stop(milliseconds(30400), now, stop);
    EXPECT_TRUE(monitor.observe(Track::System, seen).empty());
    // Without the stop the same times warn twice, as before.
    seen.since_sound = milliseconds(30400);
    seen.since_delivery = milliseconds(30400);
    EXPECT_EQ(monitor.observe(Track::System, seen).size(), 2u);
}

}  // namespace
}  // namespace capture
