#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace capture::echo::test {

// Speech-like test audio: noise in syllables of 80-250 ms with pauses between them, a new pitch
// of spectral tilt each time, so that a canceller meets the gaps and level changes of a voice.
inline std::vector<float> babble(std::size_t samples, std::uint32_t rate, unsigned seed,
                                 float level = 0.3f) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> out(samples, 0.0f);
    std::size_t i = 0;
    while (i < samples) {
        const auto syllable = static_cast<std::size_t>(rate * (0.08f + 0.17f * unit(random)));
        const auto pause = static_cast<std::size_t>(rate * 0.06f * unit(random));
        const float tilt = 0.2f + 0.7f * unit(random);
        float state = 0.0f;
        for (std::size_t k = 0; k < syllable && i < samples; ++k, ++i) {
            state += tilt * (noise(random) - state);
            const float envelope = std::sin(3.14159265f * static_cast<float>(k) / syllable);
            out[i] = level * envelope * state;
        }
        i += pause;
    }
    return out;
}

// What a microphone hears of `played`: `delay` samples late, 10 dB down, slightly smeared.
inline std::vector<float> echo_of(const std::vector<float>& played, std::size_t delay) {
    std::vector<float> out(played.size(), 0.0f);
    const float taps[] = {0.22f, 0.09f, -0.05f, 0.02f};
    for (std::size_t n = delay; n < played.size(); ++n) {
        float acc = 0.0f;
        for (std::size_t k = 0; k < 4 && k + delay <= n; ++k)
            acc += taps[k] * played[n - delay - k];
        out[n] = acc;
    }
    return out;
}

inline double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

}  // namespace capture::echo::test
