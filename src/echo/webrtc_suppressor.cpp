#include "echo/webrtc_suppressor.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <mutex>

namespace capture::echo {
namespace {

// The canceller's blocks: 64 samples, 65 bins, at 8 or 16 kHz (the upper bands follow the
// average gain of the upper half of these bins).
constexpr std::size_t kBins = 65;

// The library's type: its core, the bins' gains (read and written: the comfort noise and the
// upper bands use them after), the band's overall gain, the error spectrum (real, imaginary).
using SuppressorFn = void (*)(void* core, float* gains, float band_gain, float (*error)[kBins]);

struct Curves {
    std::array<float, kBins> weight{};    // how far a bin's gain leans toward the band's
    std::array<float, kBins> exponent{};  // upper bins suppressed harder, as the library does
};

Curves make_curves() {
    Curves c;
    for (std::size_t i = 0; i < kBins; ++i) {
        const float x = std::sqrt(static_cast<float>(i) / static_cast<float>(kBins - 1));
        c.weight[i] = i == 0 ? 0.0f : 0.1f + 0.3f * x;
        c.exponent[i] = 1.0f + x;
    }
    return c;
}

const Curves kCurves = make_curves();

std::atomic<SuppressorFn> library_suppressor{nullptr};
thread_local bool t_active = false;
thread_local Suppression t_mode = Suppression::library;

void gentle(float* gains, float band_gain, float (*error)[kBins]) noexcept {
    for (std::size_t i = 0; i < kBins; ++i) {
        float g = gains[i];
        if (g > band_gain) g = kCurves.weight[i] * band_gain + (1.0f - kCurves.weight[i]) * g;
        g = std::pow(std::clamp(g, 0.0f, 1.0f), kCurves.exponent[i]);
        gains[i] = g;
        error[0][i] *= g;
        // The library's transform wants the imaginary part negated here, as its own does.
        error[1][i] *= -g;
    }
}

void suppress(void* core, float* gains, float band_gain, float (*error)[kBins]) noexcept {
    if (t_active && t_mode == Suppression::gentle) {
        gentle(gains, band_gain, error);
        return;
    }
    if (t_active && t_mode == Suppression::none) {
        // Gains of one: no comfort noise either, and the upper bands as they came.
        for (std::size_t i = 0; i < kBins; ++i) {
            gains[i] = 1.0f;
            error[1][i] = -error[1][i];
        }
        return;
    }
    library_suppressor.load(std::memory_order_acquire)(core, gains, band_gain, error);
}

SuppressorFn* suppressor_slot() {
    static SuppressorFn* const slot =
        reinterpret_cast<SuppressorFn*>(dlsym(RTLD_DEFAULT, "WebRtcAec_OverdriveAndSuppress"));
    return slot;
}

}  // namespace

void install_suppressor() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    SuppressorFn* slot = suppressor_slot();
    if (slot == nullptr || *slot == nullptr) return;
    if (*slot != &suppress) {
        library_suppressor.store(*slot, std::memory_order_release);
        *slot = &suppress;
    }
}

SuppressorScope::SuppressorScope(Suppression mode) noexcept
    : previous_(t_mode), active_previous_(t_active) {
    t_mode = mode;
    t_active = true;
}

SuppressorScope::~SuppressorScope() {
    t_mode = previous_;
    t_active = active_previous_;
}

}  // namespace capture::echo
