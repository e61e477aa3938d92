#pragma once

#include <cstdint>

namespace capture::echo {

// WebRTC 0.3's echo canceller runs a linear filter, then a suppressor that pulls down what the
// filter left, bin by bin, by how coherent the microphone still is with the reference. Its own
// suppressor raises those gains to a power (its overdrive, 6 and more at moderate suppression)
// that also takes 2 dB and more off a near-end voice talking over the echo
// (bench/echo_scenario.sh). Once the filter has learnt the echo path a gentler one does, with the
// same gains and band weighting at an overdrive of 1: the near end loses under 1 dB, and the echo
// left is the filter's less what the plain gains take off. Which one runs is the engine's choice
// (webrtc_engine.cpp).
//
// The library reaches its suppressor through a function pointer it exports and sets whenever a
// canceller is made; install_suppressor() puts ours there (the library's kept for the learning
// phase and for cancellers that are not ours). Where the pointer is not exported the library's own
// stays, with its figures.
enum class Suppression : std::uint8_t { library, gentle, none };

// After each canceller is made or initialised; may lock (never on the mixer's passes).
void install_suppressor();

// Which suppressor the canceller calls on this thread while the scope lasts (ProcessStream runs
// its suppressor synchronously on the caller's thread).
class SuppressorScope {
  public:
    explicit SuppressorScope(Suppression mode) noexcept;
    ~SuppressorScope();
    SuppressorScope(const SuppressorScope&) = delete;
    SuppressorScope& operator=(const SuppressorScope&) = delete;

  private:
    Suppression previous_;
    bool active_previous_;
};

}  // namespace capture::echo
