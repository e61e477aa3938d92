#include "echo/webrtc_adaptation.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <mutex>

namespace capture::echo {
namespace {

constexpr std::size_t kBins = 65;  // of the canceller's 128-point transform

// The library's type: its core, the error spectrum of one block (real, imaginary) as it came out
// of the filter on the way in, the step to adapt by on the way out.
using ScaleFn = void (*)(void* core, float (*error)[kBins]);

std::atomic<ScaleFn> library_scale{nullptr};
thread_local DoubleTalkGuard* t_guard = nullptr;

void scale(void* core, float (*error)[kBins]) noexcept {
    DoubleTalkGuard* guard = t_guard;
    double power = 0.0;
    if (guard != nullptr) {
        // The block's error is the second half of a zero-padded 128-point transform: its energy
        // over 128 points, per sample of the 64.
        for (std::size_t i = 0; i < kBins; ++i) {
            const double w = i == 0 || i == kBins - 1 ? 1.0 : 2.0;
            power += w * (static_cast<double>(error[0][i]) * error[0][i] +
                          static_cast<double>(error[1][i]) * error[1][i]);
        }
        power /= 128.0 * 64.0;
    }
    library_scale.load(std::memory_order_acquire)(core, error);
    if (guard == nullptr) return;
    const float step = guard->step(power);
    if (step == 1.0f) return;
    for (std::size_t i = 0; i < kBins; ++i) {
        error[0][i] *= step;
        error[1][i] *= step;
    }
}

ScaleFn* scale_slot() {
    static ScaleFn* const slot =
        reinterpret_cast<ScaleFn*>(dlsym(RTLD_DEFAULT, "WebRtcAec_ScaleErrorSignal"));
    return slot;
}

}  // namespace

void DoubleTalkGuard::feed(const float* mic, const float* ref, std::size_t count) noexcept {
    double reference = 0.0;
    for (std::size_t i = 0; i < count; ++i) reference += static_cast<double>(ref[i]) * ref[i];
    reference /= static_cast<double>(count);
    // The echo of a frame lasts as long as the room rings: the reference counts as playing
    // for a while after it stopped.
    reference_ = std::max(reference, reference_ * kReferenceDecay);
    for (std::size_t i = 0; i < count; ++i) {
        filling_ += static_cast<double>(mic[i]) * mic[i];
        if (++filled_ < block_) continue;
        // The library works on 16-bit sample values held in floats.
        const double power = filling_ / static_cast<double>(block_) * 32768.0 * 32768.0;
        if (queued_ == powers_.size()) {
            std::copy(powers_.begin() + 1, powers_.end(), powers_.begin());
            --queued_;
        }
        powers_[queued_++] = power;
        filling_ = 0.0;
        filled_ = 0;
    }
}

float DoubleTalkGuard::step(double error_power) noexcept {
    double mic_power = 0.0;
    if (queued_ > 0) {
        mic_power = powers_[0];
        std::copy(powers_.begin() + 1, powers_.begin() + static_cast<std::ptrdiff_t>(queued_),
                  powers_.begin());
        --queued_;
    }
    // Both a few blocks smoothed: one block's ratio swings by 10 dB with the voices.
    error_ = kShort * error_ + (1.0 - kShort) * error_power;
    mic_ = kShort * mic_ + (1.0 - kShort) * mic_power;
    if (hold_ > 0) --hold_;
    // The mark rises on every block, held or not: a path that changed for good (not a device
    // change, which resets) leaves more than the old mark for as long as it takes to reach it.
    floor_db_ = std::min(0.0, floor_db_ + kRiseDbPerBlock);
    // A gap, or nothing played that could echo: nothing to judge (and little to learn).
    if (!(mic_ > 1e-3) || reference_ < kPlaying) return hold_ > 0 ? kHeldStep : 1.0f;
    const double left = std::min(error_ / mic_, 1.0);
    const double left_db = 10.0 * std::log10(std::max(left, 1e-12));
    if (floor_db_ < kLearntDb && left_db > floor_db_ + kNearOverFloorDb) hold_ = kHoldBlocks;
    if (hold_ == 0) floor_db_ += kFloorFollow * (left_db - floor_db_);
    return hold_ > 0 ? kHeldStep : 1.0f;
}

void DoubleTalkGuard::reset() noexcept {
    filling_ = 0.0;
    filled_ = 0;
    queued_ = 0;
    error_ = 0.0;
    mic_ = 0.0;
    reference_ = 0.0;
    floor_db_ = 0.0;
    hold_ = 0;
}

void install_adaptation_guard() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    ScaleFn* slot = scale_slot();
    if (slot == nullptr || *slot == nullptr) return;
    if (*slot != &scale) {
        library_scale.store(*slot, std::memory_order_release);
        *slot = &scale;
    }
}

AdaptationScope::AdaptationScope(DoubleTalkGuard& guard) noexcept : previous_(t_guard) {
    t_guard = &guard;
}

AdaptationScope::~AdaptationScope() {
    t_guard = previous_;
}

}  // namespace capture::echo
