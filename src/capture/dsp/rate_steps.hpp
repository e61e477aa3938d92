#pragma once

// Which output rates a recording may ask for, by arithmetic alone.
//
// The converter works in blocks of whole rate units: from a source at S Hz to R Hz a unit is
// S / gcd(S, R) input frames against R / gcd(S, R) output frames, and its transforms, its filter
// and its delay all grow with the block. A rate sharing no factor with the source (44101 Hz from
// 48 kHz) makes the unit a whole second: tens of milliseconds to set up, and a second of delay.
// Where gcd(S, R) is 50 or more the unit is at most S / 50 frames, the 20 ms chunk every track is
// fed in, so a block stays near 20 ms.
//
// The transforms' sizes are multiples of R / gcd(S, R) as well, and FFTW plans a size with a
// prime factor such as 13 or 17 ten times slower than one made of 2, 3, 5 and 7 (some 13 ms
// against 1-5 ms, estimated): a rate with no prime factor above 7 keeps every set-up in the
// latter.
//
// System audio always arrives at 48 kHz; microphones run at rates of the 48 kHz family (8, 16,
// 32, 48, 96 kHz...) or of the 44.1 kHz family (11025, 22050, 44100, 88200 Hz...), so a rate
// that steps from both 48000 and 44100 Hz serves both.

#include <cstdint>
#include <numeric>
#include <vector>

namespace capture::mixer {

inline constexpr std::uint32_t kLowestOutputRate = 8000;
inline constexpr std::uint32_t kHighestOutputRate = 48000;
// The rates output rates must step from; see above.
inline constexpr std::uint32_t kFamilyRates[] = {48000, 44100};
// The factor an output rate shares with each of them at least: 50, for 20 ms units.
inline constexpr std::uint32_t kLeastSharedFactor = 50;

// Whether `n` has no prime factor above 7.
constexpr bool seven_smooth(std::uint32_t n) noexcept {
    if (n == 0) return false;
    for (std::uint32_t p : {2u, 3u, 5u, 7u}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

constexpr bool output_rate_supported(std::uint32_t rate) noexcept {
    if (rate < kLowestOutputRate || rate > kHighestOutputRate || !seven_smooth(rate)) return false;
    for (std::uint32_t family : kFamilyRates) {
        if (std::gcd(family, rate) < kLeastSharedFactor) return false;
    }
    return true;
}

// The supported rates nearest to `rate`: the highest one below it and the lowest one above it,
// where there are such, in increasing order; `rate` alone when it is supported.
std::vector<std::uint32_t> supported_rates_near(std::uint32_t rate);

}  // namespace capture::mixer
