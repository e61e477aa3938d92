#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace capture::echo {

// WebRTC 0.3's linear filter adapts on every block whatever the microphone holds: a near end
// talking over the echo is taken for echo not learnt yet, and the filter walks away from the
// room within a second (34 dB of echo taken out just before the double talk, 4-11 dB during it,
// bench_echo_scenario). The guard holds the filter nearly still while the near end talks.
//
// It judges each block by what the filter leaves of the microphone: with the path learnt, the
// echo alone leaves little, while a near-end voice goes through whole. The least the filter has
// left lately (rising slowly, so that a path that really changed is learnt again) is the mark;
// a block that leaves far more than that holds adaptation at a small step for a while. Before
// the filter has taken 10 dB out there is no mark to judge by, and the library adapts as it
// would. The engine also reads the guard to leave the near end's voice unsuppressed while it
// holds (webrtc_engine.cpp).
class DoubleTalkGuard {
  public:
    // `block` microphone samples make one of the canceller's blocks.
    explicit DoubleTalkGuard(std::size_t block) noexcept : block_(block) {}

    // The frame the canceller is given next, its samples in [-1, 1].
    void feed(const float* mic, const float* ref, std::size_t count) noexcept;
    // The step factor for the canceller's next block, `error_power` what the filter left of it
    // (per sample, on the library's 16-bit scale).
    float step(double error_power) noexcept;
    void reset() noexcept;
    [[nodiscard]] bool holding() const noexcept { return hold_ > 0; }

    // At the canceller's 64-sample blocks, 4 ms at 16 kHz.
    static constexpr double kShort = 0.6;             // the blocks' smoothing: about 10 ms
    static constexpr double kFloorFollow = 0.01;      // the mark follows over about 0.4 s
    static constexpr double kRiseDbPerBlock = 0.008;  // 2 dB a second
    static constexpr double kNearOverFloorDb = 16.0;
    static constexpr double kLearntDb = -10.0;  // no judging before the filter took that
    static constexpr int kHoldBlocks = 12;      // 50 ms after the near end's last block
    static constexpr float kHeldStep = 0.05f;   // of the library's step, while held
    // A reference frame above this power per sample (about -50 dBFS) can leave an echo worth
    // judging; its power falls by half every 10 ms frame after it.
    static constexpr double kPlaying = 1e-5;
    static constexpr double kReferenceDecay = 0.5;

  private:
    std::size_t block_;
    double filling_ = 0.0;  // the block being fed: its energy so far
    std::size_t filled_ = 0;
    std::array<double, 8> powers_{};  // fed blocks the canceller has not reached yet
    std::size_t queued_ = 0;
    double error_ = 0.0;
    double mic_ = 0.0;
    double reference_ = 0.0;  // per sample, the last frames' loudest
    double floor_db_ = 0.0;
    int hold_ = 0;
};

// After each canceller is made or initialised; may lock (never on the mixer's passes).
void install_adaptation_guard();

// Which guard the canceller's adaptation asks on this thread while the scope lasts.
class AdaptationScope {
  public:
    explicit AdaptationScope(DoubleTalkGuard& guard) noexcept;
    ~AdaptationScope();
    AdaptationScope(const AdaptationScope&) = delete;
    AdaptationScope& operator=(const AdaptationScope&) = delete;

  private:
    DoubleTalkGuard* previous_;
};

}  // namespace capture::echo
