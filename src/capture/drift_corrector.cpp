#include "capture/drift_corrector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture {
namespace {

struct Splice {
    std::size_t at = 0;
    float cost = std::numeric_limits<float>::infinity();
};

// Removing x[i] joins x[i-1] to x[i+1]; the place where they are closest.
Splice best_removal(const float* x, std::size_t n) {
    Splice best;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const float cost = std::fabs(x[i + 1] - x[i - 1]);
        if (cost < best.cost) best = {i, cost};
    }
    return best;
}

// Adding the mean of x[i-1] and x[i] before x[i] halves that step; the place where it is smallest.
Splice best_insertion(const float* x, std::size_t n) {
    Splice best;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const float cost = 0.5f * std::fabs(x[i] - x[i - 1]);
        if (cost < best.cost) best = {i, cost};
    }
    return best;
}

float largest_step(const float* x, std::size_t n) {
    float step = 0.0f;
    for (std::size_t i = 1; i < n; ++i) step = std::max(step, std::fabs(x[i] - x[i - 1]));
    return step;
}

}  // namespace

DriftCorrector::DriftCorrector(std::uint32_t rate, double max_ppm) noexcept
    : spacing_(static_cast<std::uint64_t>(std::ceil(1e6 / std::max(max_ppm, 1.0)))),
      // Half a millisecond either way: far inside the 2 ms the tracks keep, far above the line's
      // noise, so corrections come only from drift. 1.5 ms is the last moment to act.
      threshold_(std::max(1.0, rate / 2000.0)),
      urgent_(std::max(2.0, rate * 3 / 2000.0)),
      since_last_(spacing_) {}

int DriftCorrector::apply(std::vector<float>& pass, std::size_t from, double lead) noexcept {
    const std::size_t n = pass.size() > from ? pass.size() - from : 0;
    since_last_ += n;
    if (n < 3 || since_last_ < spacing_ || std::fabs(lead) < threshold_) return 0;
    float* x = pass.data() + from;
    const bool urgent = std::fabs(lead) >= urgent_;
    if (lead > 0) {
        const Splice s = best_removal(x, n);
        if (!urgent && s.cost > largest_step(x, n)) return 0;
        std::copy(x + s.at + 1, x + n, x + s.at);
        pass.pop_back();
        ++removed_;
        since_last_ = 0;
        return -1;
    }
    if (pass.size() == pass.capacity()) return 0;  // growing would allocate: wait
    const Splice s = best_insertion(x, n);
    const float mean = 0.5f * (x[s.at - 1] + x[s.at]);
    pass.push_back(0.0f);
    x = pass.data() + from;
    std::copy_backward(x + s.at, x + n, x + n + 1);
    x[s.at] = mean;
    ++added_;
    since_last_ = 0;
    return +1;
}

}  // namespace capture
