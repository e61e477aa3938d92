#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "capture/dsp/ratio_stage.hpp"
#include "capture/timeline/delivery_timing.hpp"
#include "capture/timeline/drift_estimator.hpp"
#include "capture/timeline/gap_cause_note.hpp"
#include "capture/timeline/track_timeline.hpp"

namespace capture::mixer {

class ConverterHandover;

// How a track was held to the monotonic clock: its device's measured rate and what the change of
// the sampling ratio made of it.
struct DriftReport {
    bool estimated = false;  // a rate was measured (it takes a few seconds of deliveries)
    double ppm = 0.0;        // the device's clock against the monotonic clock; > 0: fast
    // Output samples the ratio added while it stretched the track and removed while it shrank
    // it, rounded; `net` is added - removed, unrounded.
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    double net = 0.0;
    double max_ratio_ppm = 0.0;  // the largest |ratio - 1| applied
};

// What a track needs to be kept on the recording's timeline: the timing of its deliveries, its
// place on the timeline, the device's measured rate and the correction that holds the track to
// the monotonic clock, and the state of the block being assembled from ring samples and silence.
// Mixer thread only.
struct TimedTrack {
    using Clock = std::chrono::steady_clock;

    TimedTrack(TrackKind kind, Clock::time_point start, std::uint32_t input_rate,
               std::uint32_t channels, std::uint32_t output_rate, std::size_t converter_delay,
               std::size_t max_block, GapCauseNote* cause_note)
        : note(cause_note),
          timing(input_rate, channels, cause_note),
          timeline(kind, start, output_rate),
          rate_estimate(input_rate),
          ratio(output_rate, max_block),
          input_rate(input_rate),
          channels(channels),
          output_rate(output_rate),
          discard(converter_delay) {
        timing.warm_up_until(start + DeliveryTiming::kWarmUp);
    }

    GapCauseNote* note;  // why the track's gaps happened, and why it ended early (may be null)
    DeliveryTiming timing;
    TrackTimeline timeline;
    DriftEstimator rate_estimate;  // of the current stream: forgotten after every gap
    RatioStage ratio;              // between the converter and the file, when `correct`
    double drift_ppm = 0.0;        // the latest estimate, kept after a reopen until the next one
    bool drift_estimated = false;
    bool correct = false;  // change the ratio to follow the estimate, or only measure
    std::uint32_t input_rate;
    std::uint32_t channels;  // ring values per frame
    std::uint32_t output_rate;
    std::size_t fill = 0;          // values of the block assembled so far
    std::uint64_t zeros = 0;       // values of silence still to put in blocks
    std::uint64_t skip = 0;        // ring values to leave out (captured before the start)
    std::uint64_t fed_frames = 0;  // input frames put in blocks, silence included
    std::size_t discard = 0;       // the converter's primed output, still to leave out
    bool placed = false;           // the first frame has been put on the timeline
    std::uint64_t made = 0;        // converter output kept, before the ratio stage
    // Device frame = fed frame + this, for the frames of the stream now being fed.
    std::int64_t device_minus_fed = 0;
    bool has_anchor = false;
    bool has_segment = false;
    RingSegment segment;
    // Output sample that the current converter's first fed frame stands for: 0 until the device's
    // rate changed, then where the new converter took over.
    std::uint64_t out_base = 0;
    // Converters for the rates the device may switch to (may be null: the rate never changes).
    ConverterHandover* converters = nullptr;
    // The old converter is being flushed with silence before the segment's stream, at another
    // rate, takes over; `gap_from` is where the old stream's last frame went in the file.
    bool switching = false;
    double gap_from = 0.0;
    std::size_t next_gap = 0;  // the first listed gap not yet behind what was written
    // Converter output past this is left out (while flushing: the old stream's end).
    std::uint64_t keep_until = std::numeric_limits<std::uint64_t>::max();

    [[nodiscard]] DriftReport drift() const noexcept {
        return {drift_estimated,
                drift_ppm,
                static_cast<std::uint64_t>(std::llround(ratio.added())),
                static_cast<std::uint64_t>(std::llround(ratio.removed())),
                ratio.net_added(),
                ratio.largest() * 1e6};
    }

    // Output samples that `frames` input frames make.
    [[nodiscard]] std::uint64_t to_output(std::uint64_t frames) const noexcept {
        return (frames * output_rate + input_rate / 2) / input_rate;
    }
    // The output sample that fed frame `frames` of the current converter stands for.
    [[nodiscard]] std::uint64_t position_of(std::uint64_t frames) const noexcept {
        return out_base + to_output(frames);
    }
    // Where the next fed frame lands in the file, give or take what the ratio stage holds.
    [[nodiscard]] double file_position() const noexcept {
        return static_cast<double>(position_of(fed_frames)) + (correct ? ratio.net_added() : 0.0);
    }
};

}  // namespace capture::mixer
