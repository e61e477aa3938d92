#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/echo/delay_finder.hpp"
#include "capture/echo/echo_engine.hpp"

namespace capture::echo {

// What a recording's echo cancellation did: the echo return loss enhancement it reached (the
// microphone's energy over the cancelled track's, where the system audio played, the near end
// did not talk over it and the canceller had settled) and the echo path's delay it found.
struct EchoReport {
    std::optional<double> erle_db;   // none before any settled stretch with system audio
    std::optional<double> delay_ms;  // the last delay found, none if none stood out
    double measured_seconds = 0.0;   // how much audio the ERLE covers
    std::uint32_t resets = 0;        // the echo path was learnt again (device changes)
};

// The microphone track with the system track's echo taken out, both on the recording's
// timeline: microphone sample n is cancelled against the reference around system sample n, so
// the microphone waits (up to kMaxWait) for the system track to catch up. The delay found is
// taken out of the reference before the engine sees it, so that the engine's filter only has to
// cover the room. Mixer thread only; allocation-free but for resets.
class EchoStage {
  public:
    static constexpr std::uint32_t kMaxDelayMs = 400;
    static constexpr std::uint32_t kTailMs = 150;   // the engine's filter, after the delay
    static constexpr std::uint32_t kMarginMs = 20;  // of the filter before the delay found
    static constexpr std::uint32_t kMaxWaitMs = 500;
    static constexpr std::uint32_t kSettleMs = 2000;  // left out of the ERLE after each reset

    struct Tuning {
        EchoLibrary library = default_echo_library();
        std::uint32_t tail_ms = kTailMs;
        bool shift_reference = true;  // take the delay found out of the reference
        Suppressor suppressor = Suppressor::adaptive;
    };

    static std::expected<EchoStage, std::string> create(std::uint32_t rate, Tuning tuning);
    static std::expected<EchoStage, std::string> create(std::uint32_t rate) {
        return create(rate, Tuning{});
    }

    EchoStage(EchoStage&&) noexcept = default;
    EchoStage& operator=(EchoStage&&) noexcept = default;

    // The system track's next samples, in timeline order.
    void push_reference(std::span<const float> samples) noexcept;

    // Takes the microphone track's next samples out of `pass` and puts there what is cancelled
    // so far, within `pass`'s capacity (all of it when `final`, the end of the recording, the
    // missing reference then taken as silence). What waits for its reference stays here.
    void process(std::vector<float>& pass, bool final) noexcept;

    // The echo path changes at microphone sample `position` (a device change on either track):
    // the engine and the delay start again from there.
    void reset_at(std::uint64_t position) noexcept;

    [[nodiscard]] EchoReport report() const noexcept;
    [[nodiscard]] std::uint64_t processed() const noexcept { return done_; }
    [[nodiscard]] std::uint64_t waiting() const noexcept { return taken_ - emitted_; }
    // Cancelled samples handed back so far: the timeline position of the next one.
    [[nodiscard]] std::uint64_t emitted() const noexcept { return emitted_; }
    // Samples the engine hands its input back late (measured at creation, taken out here).
    [[nodiscard]] std::size_t latency() const noexcept { return latency_; }

  private:
    EchoStage(std::uint32_t rate, Tuning tuning, std::unique_ptr<EchoEngine> engine,
              DelayFinder finder);
    float reference_at(std::int64_t position) const noexcept;
    void run_frame(std::size_t real) noexcept;
    void restart() noexcept;

    std::uint32_t rate_;
    Tuning tuning_;
    std::unique_ptr<EchoEngine> engine_;
    DelayFinder finder_;
    std::size_t frame_;
    // Rings indexed by timeline position (a power of two long).
    std::vector<float> ref_ring_;
    std::vector<float> mic_ring_;
    std::size_t mask_;
    std::uint64_t ref_end_ = 0;  // reference samples pushed
    std::uint64_t mic_end_ = 0;  // microphone samples taken in
    std::uint64_t done_ = 0;     // microphone samples cancelled
    std::uint32_t shift_ = 0;    // samples taken out of the reference
    std::vector<float> mic_frame_;
    std::vector<float> ref_frame_;
    std::vector<float> aligned_frame_;
    std::vector<float> out_frame_;
    std::array<std::uint64_t, 8> resets_{};
    std::size_t pending_resets_ = 0;
    std::uint32_t reset_count_ = 0;
    std::uint64_t since_reset_ = 0;
    double mic_energy_ = 0.0;
    double out_energy_ = 0.0;
    std::uint64_t measured_ = 0;
    std::optional<std::uint32_t> last_delay_;
    std::size_t latency_ = 0;    // the engine's own, measured at creation
    std::size_t skipped_ = 0;    // of its first output samples, left out
    std::uint64_t taken_ = 0;    // microphone samples given to process()
    std::uint64_t emitted_ = 0;  // cancelled samples handed back
    bool padded_ = false;
    // The reference's peak in each of the last frames the engine's filter spans, and how many
    // frames more the near end counts as talking.
    std::array<float, (kTailMs + kMarginMs) / 10 + 1> peaks_{};
    std::size_t peak_next_ = 0;
    static constexpr int kNearHoldFrames = 10;
    int near_hold_ = 0;
};

}  // namespace capture::echo
