#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "capture/delivery_timing.hpp"
#include "capture/gap_cause_note.hpp"
#include "capture/track_timeline.hpp"

namespace capture::mixer {

// What a track needs to be kept on the recording's timeline: the timing of its deliveries, its
// place on the timeline, and the state of the block being assembled from ring samples and
// silence. Mixer thread only.
struct TimedTrack {
    using Clock = std::chrono::steady_clock;

    TimedTrack(TrackKind kind, Clock::time_point start, std::uint32_t input_rate,
               std::uint32_t channels, std::uint32_t output_rate, std::size_t converter_delay,
               GapCauseNote* note)
        : timing(input_rate, channels, note),
          timeline(kind, start, output_rate),
          input_rate(input_rate),
          channels(channels),
          output_rate(output_rate),
          discard(converter_delay) {}

    DeliveryTiming timing;
    TrackTimeline timeline;
    std::uint32_t input_rate;
    std::uint32_t channels;  // ring values per frame
    std::uint32_t output_rate;
    std::size_t fill = 0;          // values of the block assembled so far
    std::uint64_t zeros = 0;       // values of silence still to put in blocks
    std::uint64_t skip = 0;        // ring values to leave out (captured before the start)
    std::uint64_t fed_frames = 0;  // input frames put in blocks, silence included
    std::size_t discard = 0;       // the converter's primed output, still to leave out
    bool placed = false;           // the first frame has been put on the timeline
    bool has_segment = false;
    RingSegment segment;

    // Output samples that `frames` input frames make.
    [[nodiscard]] std::uint64_t to_output(std::uint64_t frames) const noexcept {
        return (frames * output_rate + input_rate / 2) / input_rate;
    }
};

}  // namespace capture::mixer
