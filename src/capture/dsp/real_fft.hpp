#pragma once

#include <complex>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace capture::mixer {

// Real-to-complex forward and complex-to-real inverse transform of one fixed size, single
// precision, unnormalised (inverse(forward(x)) == size * x). Owns its aligned time and frequency
// buffers: callers fill one, run the transform and read the other.
// create() plans (takes a process-wide lock: the FFT planner is not thread-safe); forward() and
// inverse() are real-time safe: no allocation, no lock. Move-only; one thread at a time.
class RealFft {
  public:
    // Which transforms to plan; the other one must not be called.
    enum class Directions { Forward, Inverse, Both };

    static std::expected<RealFft, std::string> create(std::size_t size,
                                                      Directions directions = Directions::Both);
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;
    ~RealFft();

    std::size_t size() const { return size_; }
    // size() real samples.
    std::span<float> time() { return {time_, size_}; }
    // size() / 2 + 1 bins, from DC to Nyquist (inverse() overwrites them).
    std::span<std::complex<float>> spectrum() { return {spectrum_, size_ / 2 + 1}; }

    // time() -> spectrum().
    void forward() noexcept;
    // spectrum() -> time(); destroys spectrum().
    void inverse() noexcept;

  private:
    struct Plans;
    RealFft(std::size_t size, float* time, std::complex<float>* spectrum,
            std::unique_ptr<Plans> plans);
    void release() noexcept;

    std::size_t size_ = 0;
    float* time_ = nullptr;
    std::complex<float>* spectrum_ = nullptr;
    std::unique_ptr<Plans> plans_;
};

}  // namespace capture::mixer
