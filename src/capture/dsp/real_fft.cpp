#include "capture/dsp/real_fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace capture::mixer {
namespace {

// FFTW's planner (and plan destruction) share global state: every call into it is serialised.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Plans are estimated, never measured: measuring took 0.15 s of CPU for a 44.1 kHz microphone and
// seconds for a rate sharing no factor with the other, at every start. What execution loses by
// that is in docs/measurements.md (bench_converter_setup).
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

}  // namespace

struct RealFft::Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

std::expected<RealFft, std::string> RealFft::create(std::size_t size, Directions directions) {
    if (size == 0 || size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::unexpected("FFT size out of range: " + std::to_string(size));
    }
    const auto bins = size / 2 + 1;
    auto plans = std::make_unique<Plans>();
    float* time = nullptr;
    std::complex<float>* spectrum = nullptr;
    {
        std::lock_guard lock(planner_mutex());
        time = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
        spectrum = static_cast<std::complex<float>*>(fftwf_malloc(sizeof(fftwf_complex) * bins));
        if (time == nullptr || spectrum == nullptr) {
            fftwf_free(time);
            fftwf_free(spectrum);
            throw std::bad_alloc();
        }
        const int n = static_cast<int>(size);
        auto* raw_spectrum = reinterpret_cast<fftwf_complex*>(spectrum);
        const unsigned flags = kPlannerFlags;
        const bool forward = directions != Directions::Inverse;
        const bool inverse = directions != Directions::Forward;
        if (forward) plans->forward = fftwf_plan_dft_r2c_1d(n, time, raw_spectrum, flags);
        if (inverse) plans->inverse = fftwf_plan_dft_c2r_1d(n, raw_spectrum, time, flags);
        if ((forward && plans->forward == nullptr) || (inverse && plans->inverse == nullptr)) {
            if (plans->forward != nullptr) fftwf_destroy_plan(plans->forward);
            if (plans->inverse != nullptr) fftwf_destroy_plan(plans->inverse);
            fftwf_free(time);
            fftwf_free(spectrum);
            return std::unexpected("FFT planning failed for size " + std::to_string(size));
        }
    }
    std::fill_n(time, size, 0.0f);
    std::fill_n(spectrum, bins, std::complex<float>{});
    return RealFft(size, time, spectrum, std::move(plans));
}

RealFft::RealFft(std::size_t size, float* time, std::complex<float>* spectrum,
                 std::unique_ptr<Plans> plans)
    : size_(size), time_(time), spectrum_(spectrum), plans_(std::move(plans)) {}

RealFft::RealFft(RealFft&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      time_(std::exchange(other.time_, nullptr)),
      spectrum_(std::exchange(other.spectrum_, nullptr)),
      plans_(std::move(other.plans_)) {}

RealFft& RealFft::operator=(RealFft&& other) noexcept {
    if (this != &other) {
        release();
        size_ = std::exchange(other.size_, 0);
        time_ = std::exchange(other.time_, nullptr);
        spectrum_ = std::exchange(other.spectrum_, nullptr);
        plans_ = std::move(other.plans_);
    }
    return *this;
}

RealFft::~RealFft() {
    release();
}

void RealFft::release() noexcept {
    if (!plans_) return;
    std::lock_guard lock(planner_mutex());
    if (plans_->forward != nullptr) fftwf_destroy_plan(plans_->forward);
    if (plans_->inverse != nullptr) fftwf_destroy_plan(plans_->inverse);
    fftwf_free(time_);
    fftwf_free(spectrum_);
    plans_.reset();
    time_ = nullptr;
    spectrum_ = nullptr;
}

void RealFft::forward() noexcept {
    fftwf_execute(plans_->forward);
}

void RealFft::inverse() noexcept {
    fftwf_execute(plans_->inverse);
}

}  // namespace capture::mixer
