#include "capture/dsp/ratio_stage.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "capture/dsp/bessel_i0.hpp"

namespace capture {
namespace {

constexpr auto kHalf = static_cast<std::int64_t>(RatioStage::kTaps / 2);
// Kaiser window parameter: sidelobes near -90 dB for 32 taps.
constexpr double kBeta = 9.0;

// Row p holds the taps that read the input at a delay of p / kPhases past the sample under tap
// kHalf - 1, for taps at offsets -kHalf + 1 .. kHalf. The cutoff is the Nyquist frequency, so
// that at a whole-sample delay every tap but one is zero: rows 0 and kPhases pass the input
// through exactly. Each row's gain at DC is 1.
std::vector<float> build_table() {
    constexpr std::size_t kTaps = RatioStage::kTaps;
    constexpr std::size_t kPhases = RatioStage::kPhases;
    std::vector<float> table((kPhases + 1) * kTaps, 0.0f);
    const double i0_beta = bessel_i0(kBeta);
    std::vector<double> row(kTaps);
    for (std::size_t p = 0; p <= kPhases; ++p) {
        const double fraction = static_cast<double>(p) / kPhases;
        double sum = 0.0;
        for (std::size_t j = 0; j < kTaps; ++j) {
            const double t = static_cast<double>(static_cast<std::int64_t>(j) - kHalf + 1) -
                             fraction;  // distance of the tap from the read position
            if (t == 0.0) {
                row[j] = 1.0;
            } else if (fraction == 0.0 || fraction == 1.0) {
                row[j] = 0.0;
            } else {
                const double r = t / static_cast<double>(kHalf);
                const double window =
                    std::fabs(r) >= 1.0 ? 0.0 : bessel_i0(kBeta * std::sqrt(1.0 - r * r)) / i0_beta;
                row[j] = std::sin(std::numbers::pi * t) / (std::numbers::pi * t) * window;
            }
            sum += row[j];
        }
        for (std::size_t j = 0; j < kTaps; ++j) {
            table[p * kTaps + j] = static_cast<float>(row[j] / sum);
        }
    }
    return table;
}

const std::vector<float>& shared_table() {
    static const std::vector<float> table = build_table();
    return table;
}

// Row p holds row p + 1 less row p of the table, as interpolate() would subtract them, so that
// the read between two delays costs one multiply-add a tap instead of a subtraction too (the
// same float difference, so the same output bit for bit).
std::vector<float> build_steps(const std::vector<float>& table) {
    constexpr std::size_t kTaps = RatioStage::kTaps;
    std::vector<float> steps(RatioStage::kPhases * kTaps);
    for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = table[i + kTaps] - table[i];
    return steps;
}

const std::vector<float>& shared_steps() {
    static const std::vector<float> steps = build_steps(shared_table());
    return steps;
}

}  // namespace

RatioStage::RatioStage(std::uint32_t rate, std::size_t max_block, double bound, double slew)
    : rate_(rate),
      bound_(std::fabs(bound)),
      slew_per_sample_(std::fabs(slew) / static_cast<double>(rate)),
      table_(&shared_table()),
      steps_(&shared_steps()),
      // Room for the taps' reach on both sides, a block, and what a full output waits on.
      history_(2 * kTaps + 2 * max_block + 2, 0.0f),
      // Silence before the first input sample, so the first outputs read zeros on their left.
      buffered_from_(-(kHalf - 1)),
      buffered_(static_cast<std::size_t>(kHalf - 1)) {}

void RatioStage::set_target(double c) noexcept {
    target_ = std::clamp(c, -bound_, bound_);
}

void RatioStage::steer(double estimated_ppm, double lead) noexcept {
    set_target(estimated_ppm * 1e-6 + lead / (kLeadSeconds * static_cast<double>(rate_)));
}

double RatioStage::next_position() const noexcept {
    return static_cast<double>(base_) + fraction_;
}

double RatioStage::last_position() const noexcept {
    return last_position_;
}

float RatioStage::interpolate(const float* around, double fraction) const noexcept {
    const double scaled = fraction * static_cast<double>(kPhases);
    const auto p = std::min(static_cast<std::size_t>(scaled), kPhases - 1);
    const auto w = static_cast<float>(scaled - static_cast<double>(p));
    const float* a = table_->data() + p * kTaps;
    const float* d = steps_->data() + p * kTaps;
    // kLanes independent partial sums, so that the compiler can run the taps in vector lanes
    // without reordering any one sum (the library keeps strict floating-point semantics). At a
    // whole-sample delay every lane but one adds only zeros, so the result is still the input.
    constexpr std::size_t kLanes = 8;
    static_assert(kTaps % kLanes == 0);
    float lane[kLanes] = {};
    for (std::size_t j = 0; j < kTaps; j += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            lane[k] += (a[j + k] + w * d[j + k]) * around[j + k];
        }
    }
    return ((lane[0] + lane[4]) + (lane[2] + lane[6])) +
           ((lane[1] + lane[5]) + (lane[3] + lane[7]));
}

bool RatioStage::all_finite(std::size_t from, std::size_t to) const noexcept {
    // On the bits, so that the loop vectorises: an exponent of all ones is an infinity or a NaN.
    std::uint32_t any = 0;
    for (std::size_t i = from; i < to; ++i) {
        any |= static_cast<std::uint32_t>(
            (std::bit_cast<std::uint32_t>(history_[i]) & 0x7f800000u) == 0x7f800000u);
    }
    return any == 0;
}

void RatioStage::pass_through(std::int64_t end, std::vector<float>& out) noexcept {
    // At ratio exactly 1 each output is the input under tap kHalf - 1, as interpolate() reads it
    // at fraction 0; adding +0 turns -0 into +0 as that sum does. A non-finite sample under any of
    // the other taps makes that sum NaN, so such stretches take the general path.
    const std::int64_t arrived = end - (base_ + kHalf);
    if (arrived <= 0 || out.size() >= out.capacity()) return;
    const std::size_t count =
        std::min(static_cast<std::size_t>(arrived), out.capacity() - out.size());
    const auto first = static_cast<std::size_t>(base_ - kHalf + 1 - buffered_from_);
    if (!all_finite(first, first + count + kTaps - 1)) return;
    const float* in = history_.data() + first + (kHalf - 1);
    const std::size_t at = out.size();
    out.resize(at + count);
    for (std::size_t i = 0; i < count; ++i) out[at + i] = in[i] + 0.0f;
    base_ += static_cast<std::int64_t>(count);
    produced_ += count;
    last_position_ = static_cast<double>(base_ - 1);
}

void RatioStage::push(std::span<const float> in) noexcept {
    // Never more than the room holds: a caller that overfills loses the excess, not memory.
    const std::size_t take = std::min(in.size(), history_.size() - buffered_);
    std::copy_n(in.begin(), take, history_.begin() + static_cast<std::ptrdiff_t>(buffered_));
    buffered_ += take;
}

void RatioStage::pull(std::vector<float>& out) noexcept {
    const std::int64_t end = buffered_from_ + static_cast<std::int64_t>(buffered_);
    // Held at ratio 1 (no correction, none coming), the stage is a delay line.
    if (c_ == 0.0 && target_ == 0.0 && fraction_ == 0.0) pass_through(end, out);
    // Output at base_ + fraction_ reads base_ - kHalf + 1 .. base_ + kHalf.
    while (base_ + kHalf < end && out.size() < out.capacity()) {
        const float* around =
            history_.data() + static_cast<std::ptrdiff_t>(base_ - kHalf + 1 - buffered_from_);
        out.push_back(interpolate(around, fraction_));
        last_position_ = next_position();
        ++produced_;
        if (c_ > 0.0) {
            removed_ += c_;
        } else {
            added_ -= c_;
        }
        largest_ = std::max(largest_, std::fabs(c_));
        const double step = fraction_ + 1.0 + c_;
        const double whole = std::floor(step);
        base_ += static_cast<std::int64_t>(whole);
        fraction_ = step - whole;
        c_ += std::clamp(target_ - c_, -slew_per_sample_, slew_per_sample_);
    }
    // Keep only what later outputs still read.
    const std::int64_t keep_from = std::min(base_ - kHalf + 1, end);
    if (keep_from > buffered_from_) {
        const auto drop = static_cast<std::size_t>(keep_from - buffered_from_);
        std::copy(history_.begin() + static_cast<std::ptrdiff_t>(drop),
                  history_.begin() + static_cast<std::ptrdiff_t>(buffered_), history_.begin());
        buffered_ -= drop;
        buffered_from_ = keep_from;
    }
}

}  // namespace capture
