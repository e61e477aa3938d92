#include "capture/timeline/delivery_timing.hpp"

#include <algorithm>
#include <cmath>

namespace capture {
namespace {

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

DeliveryTiming::DeliveryTiming(double rate, std::uint32_t channels, GapCauseNote* note,
                               Clock::duration settle, Clock::duration min_gap,
                               double leak) noexcept
    : channels_(channels == 0 ? 1.0 : channels),
      note_(note),
      settle_(settle),
      min_gap_(seconds(min_gap)),
      leak_(leak),
      observed_rate_(rate),
      judged_rate_(rate) {}

double DeliveryTiming::frames_of(const DeliveryMark& mark) const noexcept {
    const std::uint64_t values = mark.end + mark.dropped;
    return static_cast<double>(values > observed_base_ ? values - observed_base_ : 0) / channels_;
}

DeliveryTiming::Clock::duration DeliveryTiming::settle_of(const DeliveryMark& mark,
                                                          bool starts_stream) const noexcept {
    const Clock::duration steady =
        server_clocked_ ? std::max(settle_, kServerClockSettle) : settle_;
    // A new stream's first delivery places it as a track's first does, and the warm-up's short
    // look-ahead placed those up to 5.6 ms off.
    if (starts_stream) return std::max(settle_, steady);
    // The first delivery places the track. A server's first timing answers can be late by up to
    // 10 ms for their first 0.15 s, so a server-clocked first delivery waits for a quarter second
    // of them; the deliveries after it, whose window it took in, keep the short look-ahead.
    if (!has_baseline_ && server_clocked_) return settle_;
    return mark.at < warm_until_ ? std::min(settle_, kFirstSettle) : steady;
}

void DeliveryTiming::observe(const DeliveryMark& mark) noexcept {
    if (!has_origin_) {
        has_origin_ = true;
        origin_ = mark.at;
        if (mark.stream_rate != 0) observed_rate_ = judged_rate_ = mark.stream_rate;
    } else if (mark.stream_rate != 0) {
        ++observed_stream_;
        observed_rate_ = mark.stream_rate;
        observed_base_ = newest_.end + newest_.dropped;
    }
    server_clocked_ = server_clocked_ || mark.on_server_clock;
    // The oldest is judged on the window it has; the newest must not be lost. A gap awaiting its
    // confirmation is passed over with its frames, the baseline held where it was, so that the
    // next delivery judged still shows it at its full length rather than less what the baseline
    // may have leaked meanwhile.
    if (count_ == kPending) {
        if (confirming_) baseline_frames_ = frames_of(pending_[head_ % kPending]);
        drop_oldest();
    }
    newest_ = mark;
    const std::size_t slot = (head_ + count_) % kPending;
    pending_[slot] = mark;
    frames_[slot] = frames_of(mark);
    offsets_[slot] = seconds(mark.at - origin_) - frames_[slot] / observed_rate_;
    streams_[slot] = observed_stream_;
    rates_[slot] = observed_rate_;
    bases_[slot] = observed_base_;
    ++count_;
}

void DeliveryTiming::drop_oldest() noexcept {
    if (least_count_ > 0 && least_[least_head_] == head_) {
        least_head_ = (least_head_ + 1) % kPending;
        --least_count_;
    }
    ++head_;
    --count_;
    window_end_ = std::max(window_end_, head_);
}

void DeliveryTiming::extend_window(Clock::time_point horizon) noexcept {
    const std::uint64_t tail = head_ + count_;
    const std::uint64_t stream = streams_[head_ % kPending];
    while (window_end_ < tail) {
        const std::size_t slot = window_end_ % kPending;
        // The delivery being judged is always in its own window; another stream's never are.
        if (window_end_ > head_ && (pending_[slot].at > horizon || streams_[slot] != stream)) {
            break;
        }
        while (least_count_ > 0) {
            const std::size_t back = (least_head_ + least_count_ - 1) % kPending;
            if (offsets_[least_[back] % kPending] < offsets_[slot]) break;
            --least_count_;
        }
        least_[(least_head_ + least_count_) % kPending] = window_end_;
        ++least_count_;
        ++window_end_;
    }
}
bool DeliveryTiming::covers(Clock::time_point t) const noexcept {
    if (!has_origin_) return false;
    const std::size_t newest = (head_ + count_ + kPending - 1) % kPending;
    if (!has_baseline_ || count_ == 0 || streams_[newest] != judged_stream_) {
        return newest_.at >= t;
    }
    return baseline_ + frames_[newest] / judged_rate_ >= seconds(t - origin_);
}

bool DeliveryTiming::next(RingSegment& out, Clock::time_point now, bool final) noexcept {
    if (count_ == 0) return false;
    const std::size_t slot = head_ % kPending;
    const DeliveryMark mark = pending_[slot];
    const double own_offset = offsets_[slot];
    const double frames = frames_[slot];
    const double rate = rates_[slot];
    const std::uint64_t base = bases_[slot];
    // The first delivery of a stream that followed another is placed afresh.
    const bool starts_stream = has_baseline_ && streams_[slot] != judged_stream_;
    const DeliveryMark& newest = pending_[(head_ + count_ - 1) % kPending];
    const Clock::time_point horizon = mark.at + settle_of(mark, starts_stream);
    const bool waiting = now < horizon && newest.at < horizon;
    if (!final && waiting) return false;

    // The least offset among this delivery and those of its look-ahead.
    extend_window(horizon);
    double least = offsets_[least_[least_head_] % kPending];
    const double predicted = baseline_ + leak_ * (frames - baseline_frames_) / rate;
    // A short look-ahead cannot tell a gap from a server's uneven first deliveries: a gap of the
    // warm-up is filled where the full look-ahead first confirms it.
    double min_gap =
        mark.on_server_clock ? std::min(min_gap_, seconds(kServerClockMinGap)) : min_gap_;
    if (waiting) min_gap = std::max(min_gap, seconds(kCutShortMinGap));
    bool gap =
        has_baseline_ && !starts_stream && least - predicted >= min_gap && mark.at >= warm_until_;
    if (gap) {
        // Lost frames stay lost: the rise must hold over the longer look-ahead too.
        const Clock::time_point confirm = mark.at + kGapConfirm;
        if (!final && now < confirm && newest.at < confirm) {
            confirming_ = true;
            return false;
        }
        extend_window(final ? Clock::time_point::max() : confirm);
        least = offsets_[least_[least_head_] % kPending];
        gap = least - predicted >= min_gap;
    }
    drop_oldest();
    confirming_ = false;

    out = RingSegment{};
    out.begin = last_end_;
    out.end = std::max(mark.end, last_end_);
    out.ring_full = refused_frames_;
    out.arrived = mark.at;
    const std::uint64_t counted = out.end + last_dropped_;
    out.device_frames =
        (counted > base ? counted - base : 0) / static_cast<std::uint64_t>(channels_);
    out.rate = static_cast<std::uint32_t>(rate);
    if (!has_baseline_) {
        has_baseline_ = true;
        baseline_ = least;
    } else if (starts_stream) {
        out.new_stream = true;
        out.cause = note_ ? note_->take(GapCause::stalled, mark.at) : GapCause::stalled;
        baseline_ = least;
    } else {
        if (gap) {
            out.missing = static_cast<std::uint64_t>(std::llround((least - predicted) * rate));
            out.cause = note_ ? note_->take(GapCause::stalled, mark.at) : GapCause::stalled;
            baseline_ = least;
        } else {
            baseline_ = std::min(own_offset, predicted);
        }
    }
    baseline_frames_ = frames;
    judged_stream_ = streams_[slot];
    judged_rate_ = rate;
    const double first_frame =
        std::max(0.0, frames - static_cast<double>(out.end - out.begin) / channels_);
    out.first_at = origin_ + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(baseline_ + first_frame / rate));

    const std::uint64_t dropped = std::max(mark.dropped, last_dropped_);
    refused_frames_ =
        static_cast<std::uint64_t>(static_cast<double>(dropped - last_dropped_) / channels_);
    last_dropped_ = dropped;
    last_end_ = out.end;
    return true;
}

}  // namespace capture
