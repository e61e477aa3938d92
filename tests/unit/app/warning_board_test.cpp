#include "app/warning_board.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace capture::app {
namespace {

using namespace std::chrono_literals;
using K = Event::Kind;

// The status line's warning follows the conditions: shown while one lasts, gone when it
// recovers, a moment's warning for a while only.
TEST(WarningBoard, ShowsAWarningOnlyWhileItsConditionLasts) {
    struct Step {
        std::chrono::seconds at;
        std::optional<Event> event;
        std::string shown;
    };
    auto event = [](K kind, Track track, std::string text, K ended = K::DeviceError) {
        Event e;
        e.kind = kind;
        e.track = track;
        e.text = std::move(text);
        e.ended = ended;
        return std::optional<Event>(e);
    };
    const std::vector<Step> steps = {
        {0s, std::nullopt, ""},
        {1s, event(K::Silence, Track::Mic, "mic silent"), "mic silent"},
        {30s, std::nullopt, "mic silent"},  // a lasting condition stays past 10 s
        {31s, event(K::Dropped, Track::System, "dropped"), "dropped"},
        {40s, std::nullopt, "dropped"},
        {41s, std::nullopt, "mic silent"},  // the moment's warning is over: the lasting one shows
        {42s, event(K::Recovered, Track::System, "back", K::Silence), "mic silent"},  // other track
        {43s, event(K::Recovered, Track::Mic, "back", K::NoDelivery), "mic silent"},  // other kind
        {44s, event(K::Recovered, Track::Mic, "back", K::Silence), ""},
        {45s, event(K::DeviceError, Track::Mic, "mic gone"), "mic gone"},
        {46s, event(K::NoDelivery, Track::System, "sys stalled"), "sys stalled"},
        {47s, event(K::Recovered, Track::System, "back", K::NoDelivery), "mic gone"},
        {48s, event(K::DeviceChange, Track::Mic, "mic reopened"), ""},
        {49s, event(K::WriteFailed, Track::System, "disk full"), "disk full"},
        {600s, std::nullopt, "disk full"},
    };
    WarningBoard board;
    const auto start = WarningBoard::Clock::now();
    for (const Step& step : steps) {
        if (step.event) board.note(*step.event, start + step.at);
        EXPECT_EQ(board.shown(start + step.at), step.shown) << "at " << step.at.count() << " s";
    }
}

}  // namespace
}  // namespace capture::app
