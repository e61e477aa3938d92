// The free functions of the public API: the summary's words and the rates the command line may
// ask for.

#include <gtest/gtest.h>

#include <cstdint>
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

TEST(RateSupported, RatesFrom8000To48000HzThatTheConverterReachesFrom48kHz) {
    for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
        EXPECT_TRUE(rate_supported(rate)) << rate;
    }
    for (std::uint32_t rate : {0u, 7999u, 48001u, 96000u}) {
        EXPECT_FALSE(rate_supported(rate)) << rate;
    }
}

}  // namespace
}  // namespace capture
