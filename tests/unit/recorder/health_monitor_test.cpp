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
        {milliseconds(0), milliseconds(10), 0, {}},          // both clear
        {milliseconds(10'250), milliseconds(2'500), 0, {K::Silence, K::NoDelivery}},
        {milliseconds(0), milliseconds(0), 480, {K::Dropped}},
        {milliseconds(0), milliseconds(0), 480, {}},
        {milliseconds(0), milliseconds(0), 960, {K::Dropped}},
    };
    HealthMonitor monitor;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto events = monitor.observe(
            Track::System, {true, steps[i].since_sound, steps[i].since_delivery, steps[i].dropped});
        EXPECT_EQ(kinds(events), steps[i].expected) << "step " << i;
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
