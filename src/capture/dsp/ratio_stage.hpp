#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace capture {

// Holds a track to its timeline by a small, smooth change of its sampling ratio: each output
// sample is read from the input at a position that advances by 1 + c input samples, c being the
// correction (c > 0 shortens the track: its device's clock runs fast). The read is a band-limited
// interpolation (a Kaiser-windowed sinc of kTaps taps from a table of kPhases fractional delays,
// interpolated between neighbouring delays), so the signal only changes its rate by c: no sample
// is dropped or repeated and a tone's phase never steps. At c = 0 from the start every output
// sample is its input sample exactly, kTaps / 2 samples later.
//
// c moves towards its target by at most `slew` per second of output and never beyond `bound`.
// Drain thread only. The constructor is the only allocation; every other call is real-time safe.
class RatioStage {
  public:
    static constexpr std::size_t kTaps = 32;       // 16 input samples on each side
    static constexpr std::size_t kPhases = 512;    // fractional delays in the table
    static constexpr double kDefaultBound = 1e-3;  // 1000 ppm
    static constexpr double kDefaultSlew = 1e-3;   // 1000 ppm per second
    // How fast the lead is steered out: the time constant of the proportional term, in seconds.
    static constexpr double kLeadSeconds = 2.0;

    // `rate`: samples per second (of input and output alike); `max_block`: the most input samples
    // one process() call takes.
    RatioStage(std::uint32_t rate, std::size_t max_block, double bound = kDefaultBound,
               double slew = kDefaultSlew);

    // The target for c: the device's measured drift, `estimated_ppm`, plus a proportional term
    // that takes `lead` (samples the track is ahead of its timeline; negative: behind) out over
    // kLeadSeconds; bounded.
    void steer(double estimated_ppm, double lead) noexcept;
    // Sets the target directly (bounded).
    void set_target(double c) noexcept;

    // Takes `in` (at most max_block samples; beyond what the stage holds, the rest is lost).
    void push(std::span<const float> in) noexcept;
    // Appends to `out` every output sample whose input has arrived, as long as `out` has
    // capacity; what does not fit waits for the next call.
    void pull(std::vector<float>& out) noexcept;
    void process(std::span<const float> in, std::vector<float>& out) noexcept {
        push(in);
        pull(out);
    }

    // The input position (in input samples from the first, fractional) of the next output sample
    // and of the last one made.
    [[nodiscard]] double next_position() const noexcept;
    [[nodiscard]] double last_position() const noexcept;
    [[nodiscard]] std::uint64_t produced() const noexcept { return produced_; }

    [[nodiscard]] double correction() const noexcept { return c_; }
    [[nodiscard]] double target() const noexcept { return target_; }
    [[nodiscard]] double bound() const noexcept { return bound_; }
    // Output samples the correction added (the track stretched) and removed (shrunk) so far, each
    // summed over the time it acted, and the net: added - removed.
    [[nodiscard]] double added() const noexcept { return added_; }
    [[nodiscard]] double removed() const noexcept { return removed_; }
    [[nodiscard]] double net_added() const noexcept { return added_ - removed_; }
    // The largest |c| applied so far.
    [[nodiscard]] double largest() const noexcept { return largest_; }

  private:
    [[nodiscard]] float interpolate(const float* around, double fraction) const noexcept;
    // Whether history_[from, to) holds only finite samples.
    [[nodiscard]] bool all_finite(std::size_t from, std::size_t to) const noexcept;
    // Makes at ratio 1 every output that has arrived and fits, as copies of the input.
    void pass_through(std::int64_t end, std::vector<float>& out) noexcept;

    std::uint32_t rate_;
    double bound_;
    double slew_per_sample_;
    double target_ = 0.0;
    double c_ = 0.0;
    const std::vector<float>* table_;  // (kPhases + 1) x kTaps, shared by every stage
    const std::vector<float>* steps_;  // kPhases x kTaps: each row's step to the next
    std::vector<float> history_;       // input from buffered_from_ on
    std::int64_t buffered_from_;       // input index of history_[0]
    std::size_t buffered_ = 0;         // samples held in history_
    std::int64_t base_ = 0;            // integer part of the next output's position
    double fraction_ = 0.0;            // its fractional part, in [0, 1)
    double last_position_ = 0.0;
    std::uint64_t produced_ = 0;
    double added_ = 0.0;
    double removed_ = 0.0;
    double largest_ = 0.0;
};

}  // namespace capture
