#include "capture/engine/timed_drain.hpp"

#include <algorithm>
#include <cmath>

#include "capture/engine/block_conversion.hpp"

namespace capture::mixer {
namespace {

using Clock = std::chrono::steady_clock;

// Steers the ratio stage from the device's measured rate and from where the track's last sample
// lies against the timeline: its capture instant comes from the device's measured delivery line
// rather than from the nominal rate.
void steer(Track& track) {
    TimedTrack& timed = *track.timed;
    if (timed.ratio.produced() == 0 || !timed.has_anchor || !timed.rate_estimate.usable()) return;
    // The stage's input n is the converter's output n, which stands for the fed input at
    // n / output rate.
    const double fed = timed.ratio.last_position() * timed.input_rate / timed.output_rate;
    const double device = fed + static_cast<double>(timed.device_minus_fed);
    if (device < 0.0) return;  // still in the silence before the stream
    const double whole = std::floor(device);
    const auto delivered = static_cast<std::uint64_t>(whole) + 1;
    const auto captured = timed.rate_estimate.time_of(delivered) +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              (device - whole) / timed.rate_estimate.rate()));
    const double lead = timed.timeline.lead(captured) + static_cast<double>(track.pass.size());
    timed.ratio.steer(timed.rate_estimate.ready() ? timed.rate_estimate.ppm() : timed.drift_ppm,
                      lead);
}

// Converts the full block, leaves out whatever of the converter's primed output remains, and
// passes the rest through the ratio stage when the drift is corrected. `final`: the pass may grow
// (the last drain is not real-time), so the stage holds nothing back for want of room.
void convert_full_block(Track& track, bool pairs, bool final) {
    TimedTrack& timed = *track.timed;
    const std::size_t before = track.pass.size();
    convert_block(track, track.block, pairs ? 2 : 1);
    const std::size_t made = track.pass.size() - before;
    const std::size_t left_out = std::min(made, timed.discard);
    if (left_out > 0) {
        const auto from = track.pass.begin() + static_cast<std::ptrdiff_t>(before);
        track.pass.erase(from, from + static_cast<std::ptrdiff_t>(left_out));
        timed.discard -= left_out;
    }
    timed.made += made - left_out;
    timed.fill = 0;
    if (!timed.correct) return;
    // The converter's output moves into the stage, which writes the track's samples in its place.
    const std::size_t kept = made - left_out;
    timed.ratio.push(std::span<const float>(track.pass).subspan(before, kept));
    track.pass.resize(before);
    if (final) track.pass.reserve(before + kept + RatioStage::kTaps + 2);
    timed.ratio.pull(track.pass);
    steer(track);
}

// A settled segment's delivery feeds the rate estimate; after a gap the stream may be a new one,
// with a clock of its own, so the estimate starts again.
void measure(TimedTrack& timed) {
    const RingSegment& s = timed.segment;
    if (s.missing > 0) {
        timed.rate_estimate.reset();
        timed.has_anchor = false;
    }
    timed.rate_estimate.observe(s.arrived, s.device_frames);
    if (timed.rate_estimate.ready()) {
        timed.drift_ppm = timed.rate_estimate.ppm();
        timed.drift_estimated = true;
    }
}

// Schedules `frames` of silence at the current place and lists it.
void add_silence(TimedTrack& timed, std::uint64_t frames, GapCause cause) {
    if (frames == 0) return;
    timed.timeline.list_gap(timed.to_output(timed.fed_frames), timed.to_output(frames), cause);
    timed.zeros += frames * timed.channels;
    timed.fed_frames += frames;
}

// The first frame this track keeps goes where it was captured: a late one after silence, and
// what was captured before the start is left out.
void place_first(TimedTrack& timed, std::uint64_t position, Clock::time_point start) {
    const RingSegment& s = timed.segment;
    const double into = static_cast<double>(position - s.begin) / timed.channels;
    const double at =
        std::chrono::duration<double>(s.first_at - start).count() + into / timed.input_rate;
    const auto frames = static_cast<std::int64_t>(std::llround(at * timed.input_rate));
    if (frames >= static_cast<std::int64_t>(timed.input_rate / 1000)) {
        add_silence(timed, static_cast<std::uint64_t>(frames), GapCause::late_start);
    } else if (frames < 0) {
        timed.skip = static_cast<std::uint64_t>(-frames) * timed.channels;
    }
    timed.placed = true;
}

}  // namespace

void drain_timed(Track& track, bool pairs, Clock::time_point now, bool final) {
    TimedTrack& timed = *track.timed;
    DeliveryMark mark;
    while (track.consumer.pop_mark(mark)) timed.timing.observe(mark);

    const std::size_t block = track.block.size();
    if (block == 0) return;
    for (;;) {
        if (timed.fill == block) {
            // A long gap is filled over several passes, one pass's worth at a time.
            if (!final && track.pass.capacity() - track.pass.size() < track.max_output) return;
            convert_full_block(track, pairs, final);
        }
        const std::size_t room = block - timed.fill;
        if (timed.zeros > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(timed.zeros, room));
            std::fill_n(track.block.begin() + static_cast<std::ptrdiff_t>(timed.fill), n, 0.0f);
            timed.fill += n;
            timed.zeros -= n;
            continue;
        }
        const std::uint64_t position = track.consumer.position();
        if (!timed.has_segment) {
            if (!timed.timing.next(timed.segment, now, final)) return;
            timed.has_segment = true;
            measure(timed);
            if (!timed.placed) {
                // Samples left out before the first pass have no place on the timeline.
                if (timed.segment.end <= position) {
                    timed.has_segment = false;
                    continue;
                }
                place_first(timed, std::max(position, timed.segment.begin), timed.timeline.start());
            } else {
                add_silence(timed, timed.segment.ring_full, GapCause::ring_full);
                add_silence(timed, timed.segment.missing, timed.segment.cause);
            }
            continue;
        }
        if (position >= timed.segment.end) {
            timed.has_segment = false;
            continue;
        }
        const std::uint64_t left = timed.segment.end - position;
        if (timed.skip > 0) {
            // Popped into the free part of the block and forgotten.
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>({timed.skip, left, room}));
            (void)track.consumer.pop_block(std::span<float>(track.block).subspan(timed.fill, n));
            timed.skip -= n;
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
        if (!track.consumer.pop_block(std::span<float>(track.block).subspan(timed.fill, n))) return;
        timed.device_minus_fed =
            static_cast<std::int64_t>(timed.segment.device_frames - left / timed.channels) -
            static_cast<std::int64_t>(timed.fed_frames);
        timed.has_anchor = true;
        timed.fill += n;
        timed.fed_frames += n / timed.channels;
    }
}

}  // namespace capture::mixer
