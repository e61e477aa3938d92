#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace capture {

// Keeps a track on its timeline by adding or removing single output samples, at most one per
// `spacing` samples (which bounds the correction at 1e6 / spacing ppm), and only where it cannot
// be heard: a sample is removed where its neighbours are closest to each other, and one is added
// between the two closest neighbours as their mean, so no splice makes a larger sample-to-sample
// jump than the block already has. When the block has no such place the correction waits for the
// next block, unless the track is about to leave its bound.
// Drain thread only. Real-time safe: it never grows the pass beyond its capacity (an insertion
// that does not fit waits) and otherwise only moves samples within it.
class DriftCorrector {
  public:
    // `rate`: output samples per second; `max_ppm`: the largest correction it makes.
    explicit DriftCorrector(std::uint32_t rate, double max_ppm = 1000.0) noexcept;

    // `pass[from..]` holds the block about to be written; `lead` is how far the track is ahead
    // of its timeline, in samples (negative: behind). Makes at most one correction inside the
    // block (never at its first or last sample) and returns it: -1 removed, +1 added, 0 none.
    int apply(std::vector<float>& pass, std::size_t from, double lead) noexcept;

    [[nodiscard]] std::uint64_t added() const noexcept { return added_; }
    [[nodiscard]] std::uint64_t removed() const noexcept { return removed_; }
    [[nodiscard]] double max_ppm() const noexcept { return 1e6 / static_cast<double>(spacing_); }
    // Leads inside this band are left alone; beyond `urgent` a correction is made even where
    // it may be heard.
    [[nodiscard]] double threshold() const noexcept { return threshold_; }
    [[nodiscard]] double urgent() const noexcept { return urgent_; }

  private:
    std::uint64_t spacing_;
    double threshold_;
    double urgent_;
    std::uint64_t since_last_;
    std::uint64_t added_ = 0;
    std::uint64_t removed_ = 0;
};

}  // namespace capture
