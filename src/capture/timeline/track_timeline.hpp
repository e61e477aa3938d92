#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace capture {

enum class TrackKind : std::uint8_t { mic, sys };

// Why a track holds silence instead of its device's samples.
enum class GapCause : std::uint8_t {
    late_start,      // the device delivered its first sample after the recording started
    device_gone,     // the stream failed or the device went away (and came back, or not)
    server_restart,  // the sound server went away and came back
    ring_full,       // samples refused by a full ring
    stalled,         // the stream stopped delivering while it was open
    paused,          // lost while the whole process was stopped (Ctrl-Z, SIGSTOP) and continued
    device_changed,  // the stream moved to another device (a new default) while the old worked
};

const char* gap_cause_name(GapCause cause) noexcept;

// One stretch of silence in a track's file, in output samples from the track's start.
struct Gap {
    TrackKind track = TrackKind::mic;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    GapCause cause = GapCause::device_gone;
    friend bool operator==(const Gap&, const Gap&) = default;
};

// Where to put a delivery on the track.
struct Placement {
    std::uint64_t silence = 0;  // samples of silence to write before the delivery
    std::uint64_t skip = 0;     // leading samples of the delivery to leave out (it overlaps)
    friend bool operator==(const Placement&, const Placement&) = default;
};

// One track's place on the recording's timeline: sample n belongs at start + n / rate on the
// monotonic clock. Counts what the track has written and says how much silence a delivery needs
// after a gap, and keeps the list of gaps for the summary.
// Drain thread only (the mixer). The gap list is reserved at construction; after that nothing
// allocates, so every call is real-time safe. Gaps beyond the capacity are counted, not listed.
class TrackTimeline {
  public:
    using Clock = std::chrono::steady_clock;

    TrackTimeline(TrackKind track, Clock::time_point start, std::uint32_t rate,
                  std::size_t gap_capacity = 256);

    // Samples the track should hold at instant t (rounded to the nearest sample; 0 before the
    // start). Exact in integers however long the recording.
    [[nodiscard]] std::uint64_t due_at(Clock::time_point t) const noexcept;

    // A delivery whose first sample was captured at `first_sample_at` is about to be written.
    // A lag of at least the tolerance is filled with silence and listed as a gap of `cause`
    // (late_start when nothing was written yet); a lead of at least the tolerance is skipped.
    // Smaller differences are left to the drift correction. Counts the silence as written.
    Placement place(Clock::time_point first_sample_at, GapCause cause) noexcept;

    // Silence of a known length (samples a full ring refused): counted and listed.
    void insert_silence(std::uint64_t length, GapCause cause) noexcept;

    // Silence the track already holds (fed through the converter with the device's samples):
    // listed at `start` and counted in the silence total, not in what was written.
    void list_gap(std::uint64_t start, std::uint64_t length, GapCause cause) noexcept;

    // The whole process did not run from `from` to `to` (stopped and continued): a gap listed
    // later that begins in that stretch, which the stream could only report as stalled or as
    // refused by a full ring, is a pause. Keeps the last kPauses stretches.
    void note_pause(Clock::time_point from, Clock::time_point to) noexcept;

    // Samples of the device written to the file (after any silence `place` asked for).
    void advance(std::uint64_t samples) noexcept { written_ += samples; }

    // How far the track is ahead of the timeline, in samples (negative: behind), when the last
    // sample written was captured at `last_sample_at`. What the drift correction steers to 0.
    [[nodiscard]] double lead(Clock::time_point last_sample_at) const noexcept;

    [[nodiscard]] std::uint64_t written() const noexcept { return written_; }
    [[nodiscard]] std::uint32_t rate() const noexcept { return rate_; }
    [[nodiscard]] Clock::time_point start() const noexcept { return start_; }
    [[nodiscard]] std::uint64_t tolerance() const noexcept { return tolerance_; }
    [[nodiscard]] std::span<const Gap> gaps() const noexcept { return gaps_; }
    [[nodiscard]] std::uint64_t unlisted_gaps() const noexcept { return unlisted_; }
    [[nodiscard]] std::uint64_t silence_total() const noexcept { return silence_total_; }

    static constexpr std::size_t kPauses = 8;
    // How far before the last look ahead of a stop a gap may begin and still be the stop's: the
    // deliveries under way then (a fragment, the server's latency) never arrived before it.
    static constexpr Clock::duration kPauseLead = std::chrono::milliseconds(250);

  private:
    struct Pause {
        Clock::time_point from;
        Clock::time_point to;
    };

    void record(std::uint64_t start, std::uint64_t length, GapCause cause) noexcept;

    TrackKind track_;
    Clock::time_point start_;
    std::uint32_t rate_;
    std::uint64_t tolerance_;
    std::size_t capacity_;
    std::uint64_t written_ = 0;
    std::uint64_t silence_total_ = 0;
    std::uint64_t unlisted_ = 0;
    std::vector<Gap> gaps_;
    std::array<Pause, kPauses> pauses_{};
    std::size_t pause_count_ = 0;  // stretches noted so far; the last kPauses are held
};

}  // namespace capture
