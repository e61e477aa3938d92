#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "capture/rt/sample_ring.hpp"
#include "capture/timeline/gap_cause_note.hpp"
#include "capture/timeline/track_timeline.hpp"

namespace capture {

// A stretch of one ring that is known to be continuous, and the silence that belongs before it.
struct RingSegment {
    std::uint64_t end = 0;               // ring position (values) where the segment ends
    std::uint64_t begin = 0;             // ring position of its first value
    std::uint64_t ring_full = 0;         // frames a full ring refused just before it
    std::uint64_t missing = 0;           // frames the device did not deliver just before it
    GapCause cause = GapCause::stalled;  // why `missing` is missing
    // Filtered capture instant of the segment's first frame.
    std::chrono::steady_clock::time_point first_at{};
    // When the delivery that ended the segment arrived, and the device's frames up to the
    // segment's end (those in the ring and those a full ring refused before it).
    std::chrono::steady_clock::time_point arrived{};
    std::uint64_t device_frames = 0;
    // The segment is the first of a stream that followed another in the ring (announced by its
    // first mark): `first_at` places it on its own timing, not on the old stream's line, and
    // `cause` says why the streams changed; `missing` is 0. Every segment carries its stream's
    // rate, and `device_frames` counts from that stream's start.
    bool new_stream = false;
    std::uint32_t rate = 0;
};

// Turns a ring's delivery marks into continuous segments and the gaps between them.
//
// A delivery arrives after its frames were captured by a varying delay, never before. With
// `offset` = arrival - frames delivered / rate, the least-delayed deliveries sit on a baseline; a
// delivery is judged only once the deliveries of the following `settle` have arrived, and the
// baseline moves to the least offset among them. A rise of at least `min_gap` means frames the
// device never delivered (an outage, a reopened stream): that much silence belongs before the
// delivery. A smaller rise (a late delivery, a burst after a stall with nothing lost, or the
// scheduling of a busy machine, whose least-delayed delivery of a quarter second can still be a
// few milliseconds late) moves the baseline by at most `leak` seconds per second of audio, which
// follows any real clock drift.
// Deliveries the sound server's own clock placed (DeliveryMark::on_server_clock) are late by a
// fraction of a millisecond rather than by several, so for them a rise of `kServerClockMinGap`
// is a gap: PipeWire's graph can lose half a cycle (10.7 ms) of a stream, which the arrivals
// could not tell from their own spread. Their late runs last up to 0.3 s, so once a track has
// such deliveries they are judged on a look-ahead of `kServerClockSettle`.
// Frames a full ring refused are counted exactly from the marks' drop counts.
// The least offset of each look-ahead comes from a running minimum over the window as it slides,
// so judging a delivery costs the same however many deliveries a quarter second holds.
// Deliveries that arrive before `warm_up_until` (the recording's first `kWarmUp`) are judged on a
// shorter look-ahead (`kFirstSettle`): the first samples reach the file a fraction of a second
// after the start rather than only once a whole quarter second has settled behind them, at the
// price of a baseline that the first few deliveries alone set (later ones can only lower it). A
// server-clocked first delivery, which places the track on answers that can start late, is judged
// on the quarter second instead.
// Gaps are not judged on the short look-ahead (it takes an uneven start for one); a real one is
// found by the first delivery judged on the full look-ahead and filled there.
// Frames a device never delivered are missing for good: every delivery after a gap sits higher
// by its length. Late deliveries only look like that for a while, and on a starved machine
// (measured on PipeWire with the CPUs oversubscribed twice: answers 8-9 ms late for longer than
// the half second) that while can outlast the look-ahead. So a delivery whose look-ahead shows a
// gap is judged only once `kGapConfirm` has passed after it, and the gap is filled only when the
// rise still holds over that longer look-ahead, with the length that one shows. Only the track's
// writing waits meanwhile, at a gap.
// The recording's last deliveries are judged, at the end, on what has arrived of their look-ahead;
// the very last on itself alone. A late answer or a late fragment there would look like a gap
// (measured on PipeWire: 10 ms of silence before the end, and as much of the end's audio cut
// off), so a rise on a look-ahead the end cut short is a gap only from `kCutShortMinGap` on; a
// shorter real one there leaves the last moments that much early, and the track that much short.
// A stream that follows another in the same ring (DeliveryMark::stream_rate) has a clock, a rate
// and a latency of its own: its deliveries are measured against a line of their own, its first
// delivery judged on the full look-ahead of its own deliveries, as a track's first is, and never
// compared with the old stream's line.
// Mixer thread only. Fixed storage; every call is real-time safe.
class DeliveryTiming {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kPending = 4096;
    static constexpr Clock::duration kWarmUp = std::chrono::milliseconds(500);
    static constexpr Clock::duration kFirstSettle = std::chrono::milliseconds(60);
    // Measured on PipeWire: its answers come within 0.3 ms of their cycle's end, and the
    // least-delayed of a quarter second never more than 4 ms late.
    static constexpr Clock::duration kServerClockMinGap = std::chrono::milliseconds(6);
    static constexpr Clock::duration kServerClockSettle = std::chrono::milliseconds(500);
    // As much as the end of a track may lack of what the server had not delivered yet.
    static constexpr Clock::duration kCutShortMinGap = std::chrono::milliseconds(100);
    // How long after a delivery that looks like a gap its rise must still hold.
    static constexpr Clock::duration kGapConfirm = std::chrono::seconds(2);

    // `channels`: ring values per frame. `note` (may be null) says why the next gap happened.
    DeliveryTiming(double rate, std::uint32_t channels, GapCauseNote* note,
                   Clock::duration settle = std::chrono::milliseconds(250),
                   Clock::duration min_gap = std::chrono::milliseconds(20),
                   double leak = 2e-3) noexcept;

    // Deliveries arriving before `t` are judged on the short look-ahead.
    void warm_up_until(Clock::time_point t) noexcept { warm_until_ = t; }

    // The next mark of the ring, in order.
    void observe(const DeliveryMark& mark) noexcept;

    // True once the frames observed reach instant `t` on the baseline (before there is one: once
    // a delivery arrived at `t`).
    [[nodiscard]] bool covers(Clock::time_point t) const noexcept;

    // The next settled segment: its look-ahead has passed by `now`, or `final` settles all.
    [[nodiscard]] bool next(RingSegment& out, Clock::time_point now, bool final) noexcept;

  private:
    // Frames of the observed stream up to the end of `mark`.
    [[nodiscard]] double frames_of(const DeliveryMark& mark) const noexcept;
    // How long the deliveries after `mark` are awaited before it is judged; `starts_stream`: it
    // is the first of a stream that followed another.
    [[nodiscard]] Clock::duration settle_of(const DeliveryMark& mark,
                                            bool starts_stream) const noexcept;
    // Takes the oldest pending delivery out of the queue and of the running minimum.
    void drop_oldest() noexcept;
    // Adds the deliveries that arrived by `horizon` to the running minimum.
    void extend_window(Clock::time_point horizon) noexcept;

    double channels_;
    GapCauseNote* note_;
    Clock::duration settle_;
    Clock::time_point warm_until_{};
    bool server_clocked_ = false;  // a delivery placed by the server's clock was observed
    bool confirming_ = false;      // the oldest delivery is a gap awaiting kGapConfirm
    double min_gap_;
    double leak_;

    // Pending deliveries and their offsets, by sequence number modulo kPending.
    std::array<DeliveryMark, kPending> pending_{};
    std::array<double, kPending> offsets_{};
    // Of each pending delivery: its stream's frames up to its end, its stream's number and rate,
    // and the ring value (samples and refusals) its stream began at.
    std::array<double, kPending> frames_{};
    std::array<std::uint64_t, kPending> streams_{};
    std::array<double, kPending> rates_{};
    std::array<std::uint64_t, kPending> bases_{};
    // The stream being observed, and the last one judged.
    std::uint64_t observed_stream_ = 0;
    double observed_rate_ = 0.0;
    std::uint64_t observed_base_ = 0;
    std::uint64_t judged_stream_ = 0;
    double judged_rate_ = 0.0;
    std::uint64_t head_ = 0;  // sequence number of the oldest pending delivery
    std::size_t count_ = 0;
    // The look-ahead window is [head_, window_end_); `least_` holds the sequence numbers of its
    // deliveries whose offset is below every later one's, oldest first, so its front is the least.
    std::uint64_t window_end_ = 0;
    std::array<std::uint64_t, kPending> least_{};
    std::size_t least_head_ = 0;
    std::size_t least_count_ = 0;

    bool has_origin_ = false;
    DeliveryMark newest_{};
    Clock::time_point origin_{};
    bool has_baseline_ = false;
    double baseline_ = 0.0;         // seconds after origin_, at baseline_frames_
    double baseline_frames_ = 0.0;  // device frames when the baseline was last set
    std::uint64_t last_end_ = 0;
    std::uint64_t last_dropped_ = 0;
    std::uint64_t refused_frames_ = 0;  // refused after the last segment, before the next
};

}  // namespace capture
