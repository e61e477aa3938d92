// The free functions of the public API: the summary's words.

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "capture/recorder.hpp"

namespace capture {
namespace {

TEST(PublicWords, EachGapCauseAndChangeReasonHasTheSummarysWord) {
    const std::pair<TrackGap::Cause, std::string_view> causes[] = {
        {TrackGap::Cause::LateStart, "late_start"},
        {TrackGap::Cause::DeviceGone, "device_gone"},
        {TrackGap::Cause::ServerRestart, "server_restart"},
        {TrackGap::Cause::RingFull, "ring_full"},
        {TrackGap::Cause::Stalled, "stalled"},
    };
    for (const auto& [cause, word] : causes) EXPECT_EQ(to_string(cause), word);

    const std::pair<DeviceChange::Reason, std::string_view> reasons[] = {
        {DeviceChange::Reason::DefaultChanged, "default changed"},
        {DeviceChange::Reason::Reconnected, "reconnected"},
        {DeviceChange::Reason::Stalled, "stalled"},
        {DeviceChange::Reason::ServerRestarted, "server restarted"},
    };
    for (const auto& [reason, word] : reasons) EXPECT_EQ(to_string(reason), word);
}

}  // namespace
}  // namespace capture
