#include "capture/engine/timed_drain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "capture/engine/block_conversion.hpp"
#include "capture/engine/converter_handover.hpp"
#include "util/console.hpp"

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
    const double converted = timed.ratio.last_position() - static_cast<double>(timed.out_base);
    if (converted < 0.0) return;  // still the stream before the converter changed
    const double fed = converted * timed.input_rate / timed.output_rate;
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
    std::size_t kept = made - left_out;
    if (timed.made + kept > timed.keep_until) {
        // A converter being flushed: what comes after the old stream's last frame is left out.
        kept = timed.keep_until > timed.made
                   ? static_cast<std::size_t>(timed.keep_until - timed.made)
                   : 0;
        track.pass.resize(before + kept);
    }
    timed.made += kept;
    timed.fill = 0;
    if (!timed.correct) return;
    // The converter's output moves into the stage, which writes the track's samples in its place.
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
    if (s.missing > 0 || s.new_stream) {
        timed.rate_estimate.reset();
        timed.has_anchor = false;
    }
    timed.rate_estimate.observe(s.arrived, s.device_frames);
    if (timed.rate_estimate.ready()) {
        timed.drift_ppm = timed.rate_estimate.ppm();
        timed.drift_estimated = true;
    }
}

// Schedules `frames` of silence at the current place.
void schedule_silence(TimedTrack& timed, std::uint64_t frames) {
    timed.zeros += frames * timed.channels;
    timed.fed_frames += frames;
}

// Schedules `frames` of silence at the current place and lists it.
void add_silence(TimedTrack& timed, std::uint64_t frames, GapCause cause) {
    if (frames == 0) return;
    timed.timeline.list_gap(timed.position_of(timed.fed_frames), timed.to_output(frames), cause);
    schedule_silence(timed, frames);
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

// A stream that followed another goes where its own timing puts its first frame, whatever the
// old stream's line said: the silence between them is a gap from where the old stream's last
// frame went (`gap_from`, in the file), and what the new one captured before that is left out.
void place_stream(TimedTrack& timed, std::uint64_t position, double gap_from) {
    const RingSegment& s = timed.segment;
    const double into = static_cast<double>(position - s.begin) / timed.channels;
    const double due = static_cast<double>(timed.timeline.due_at(s.first_at)) +
                       into * timed.output_rate / timed.input_rate;
    const double here = timed.file_position();
    const auto frames = static_cast<std::int64_t>(
        std::llround((due - here) * timed.input_rate / timed.output_rate));
    if (frames > 0) {
        schedule_silence(timed, static_cast<std::uint64_t>(frames));
    } else if (frames < 0) {
        timed.skip = static_cast<std::uint64_t>(-frames) * timed.channels;
    }
    const double from = std::min(gap_from, here);
    if (due - from >= 1.0) {
        timed.timeline.list_gap(static_cast<std::uint64_t>(std::llround(from)),
                                static_cast<std::uint64_t>(std::llround(due - from)), s.cause);
    }
}

// Silence that pushes the whole of what the converter holds out of it and leaves nothing of the
// old stream in it (it is kept for a switch back), ending on a block: its delay, and the input it
// holds for a transform with the transform's tail (three blocks and one), with a block to spare.
std::uint64_t flush_values(const Track& track) {
    const TimedTrack& timed = *track.timed;
    const std::size_t block = track.block.size();
    const std::uint64_t delay_frames =
        (std::uint64_t{track.converter.output_delay()} * timed.input_rate + timed.output_rate - 1) /
        timed.output_rate;
    const std::uint64_t blocks = (delay_frames * timed.channels + block - 1) / block + 5;
    return (block - timed.fill) % block + blocks * block;
}

// The device's rate changed with the segment's stream: once the old converter is flushed, the
// converter made for the new rate takes over, and the new stream is placed. False: not yet (the
// handover's lock was taken; the next pass tries again).
bool switch_converter(Track& track, std::uint64_t position) {
    TimedTrack& timed = *track.timed;
    const std::uint32_t rate = timed.segment.rate;
    auto swapped = timed.converters ? timed.converters->swap_into(track, timed.input_rate, rate)
                                    : ConverterHandover::Swap::missing;
    if (swapped == ConverterHandover::Swap::busy) return false;
    if (swapped == ConverterHandover::Swap::missing) {
        // Nothing was made ahead (a stream the follower did not open): made here, off the steady
        // state, once per rate.
        auto made = make_track_converter(rate, timed.output_rate, timed.channels);
        if (!made) {
            print_line("[mixer] " + std::string(converter_name(track.source.kind)) +
                       " resampler: " + made.error());
            return false;
        }
        track.source.input_rate = rate;
        track.converter = std::move(made->converter);
        track.chunk = made->chunk;
        track.max_output = made->max_output;
        track.block = std::move(made->block);
        track.mono = std::move(made->mono);
        track.output = std::move(made->output);
    }
    timed.switching = false;
    timed.keep_until = std::numeric_limits<std::uint64_t>::max();
    timed.input_rate = rate;
    timed.out_base = timed.made;
    timed.fed_frames = 0;
    timed.fill = 0;
    timed.discard = track.converter.output_delay();
    timed.rate_estimate = DriftEstimator(rate);
    timed.has_anchor = false;
    const std::uint64_t from = std::max(position, timed.segment.begin);
    measure(timed);
    if (timed.placed) {
        place_stream(timed, from, timed.gap_from);
    } else {
        place_first(timed, from, timed.timeline.start());
    }
    return true;
}

}  // namespace

void drain_timed(Track& track, bool pairs, Clock::time_point now, bool final) {
    TimedTrack& timed = *track.timed;
    DeliveryMark mark;
    while (track.consumer.pop_mark(mark)) timed.timing.observe(mark);

    if (track.block.empty()) return;
    for (;;) {
        // Read each time: a change of the device's rate swaps the block for one of its size.
        const std::size_t block = track.block.size();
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
        if (timed.switching) {
            if (!switch_converter(track, position)) return;
            continue;
        }
        if (!timed.has_segment) {
            if (!timed.timing.next(timed.segment, now, final)) return;
            timed.has_segment = true;
            const RingSegment& s = timed.segment;
            if (!timed.placed && s.end <= position) {
                // Samples left out before the first pass have no place on the timeline.
                timed.has_segment = false;
                continue;
            }
            if (s.rate != 0 && s.rate != timed.input_rate) {
                // The old converter's last frames come out with silence after them first.
                timed.gap_from = timed.file_position();
                timed.keep_until = timed.position_of(timed.fed_frames);
                if (timed.placed) timed.zeros += flush_values(track);
                timed.switching = true;
                continue;
            }
            measure(timed);
            if (!timed.placed) {
                place_first(timed, std::max(position, s.begin), timed.timeline.start());
            } else if (s.new_stream) {
                place_stream(timed, std::max(position, s.begin), timed.file_position());
            } else {
                add_silence(timed, s.ring_full, GapCause::ring_full);
                add_silence(timed, s.missing, s.cause);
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
