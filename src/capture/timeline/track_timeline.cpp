#include "capture/timeline/track_timeline.hpp"

namespace capture {

const char* gap_cause_name(GapCause cause) noexcept {
    switch (cause) {
        case GapCause::late_start:
            return "late start";
        case GapCause::device_gone:
            return "device gone";
        case GapCause::server_restart:
            return "server restart";
        case GapCause::ring_full:
            return "ring full";
        case GapCause::stalled:
            return "stalled";
        case GapCause::paused:
            return "paused";
        case GapCause::device_changed:
            return "device changed";
    }
    return "unknown";
}

// A millisecond: well under the 2 ms the tracks must keep, well over one delivery's jitter in
// samples that the drift correction evens out without a gap.
TrackTimeline::TrackTimeline(TrackKind track, Clock::time_point start, std::uint32_t rate,
                             std::size_t gap_capacity)
    : track_(track),
      start_(start),
      rate_(rate),
      tolerance_(rate / 1000 > 0 ? rate / 1000 : 1),
      capacity_(gap_capacity) {
    gaps_.reserve(capacity_);
}

std::uint64_t TrackTimeline::due_at(Clock::time_point t) const noexcept {
    if (t <= start_) return 0;
    const auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count());
    constexpr std::uint64_t kBillion = 1'000'000'000;
    // Whole seconds and the rest apart, so the product never overflows.
    return (ns / kBillion) * rate_ + ((ns % kBillion) * rate_ + kBillion / 2) / kBillion;
}

Placement TrackTimeline::place(Clock::time_point first_sample_at, GapCause cause) noexcept {
    const std::uint64_t due = due_at(first_sample_at);
    if (due >= written_ + tolerance_) {
        const std::uint64_t silence = due - written_;
        insert_silence(silence, written_ == 0 ? GapCause::late_start : cause);
        return {silence, 0};
    }
    if (written_ >= due + tolerance_) return {0, written_ - due};
    return {};
}

void TrackTimeline::insert_silence(std::uint64_t length, GapCause cause) noexcept {
    if (length == 0) return;
    record(written_, length, cause);
    written_ += length;
    silence_total_ += length;
}

double TrackTimeline::lead(Clock::time_point last_sample_at) const noexcept {
    const double seconds = std::chrono::duration<double>(last_sample_at - start_).count();
    return static_cast<double>(written_) - 1.0 - seconds * rate_;
}

void TrackTimeline::list_gap(std::uint64_t start, std::uint64_t length, GapCause cause) noexcept {
    if (length == 0) return;
    record(start, length, cause);
    silence_total_ += length;
}

void TrackTimeline::note_pause(Clock::time_point from, Clock::time_point to) noexcept {
    pauses_[pause_count_ % kPauses] = Pause{from, to};
    ++pause_count_;
}

void TrackTimeline::record(std::uint64_t start, std::uint64_t length, GapCause cause) noexcept {
    // A device that went away or a server that restarted says more than the pause it fell in.
    if (cause == GapCause::stalled || cause == GapCause::ring_full) {
        constexpr std::uint64_t kBillion = 1'000'000'000;
        const auto at =
            start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                         (start / rate_) * kBillion + (start % rate_) * kBillion / rate_));
        const std::size_t held = pause_count_ < kPauses ? pause_count_ : kPauses;
        for (std::size_t i = 0; i < held; ++i) {
            if (at + kPauseLead >= pauses_[i].from && at <= pauses_[i].to) cause = GapCause::paused;
        }
    }
    // A gap that continues the previous one (a ring refusing samples pass after pass) extends it.
    if (!gaps_.empty()) {
        Gap& last = gaps_.back();
        if (last.cause == cause && last.start + last.length == start) {
            last.length += length;
            return;
        }
    }
    if (gaps_.size() < capacity_) {
        gaps_.push_back(Gap{track_, start, length, cause});
    } else {
        ++unlisted_;
    }
}

}  // namespace capture
