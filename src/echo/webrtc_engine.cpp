#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <memory>

#include "capture/echo/echo_engine.hpp"
#include "echo/engines.hpp"
#include "echo/webrtc_adaptation.hpp"
#include "echo/webrtc_suppressor.hpp"

namespace capture::echo {
namespace {

// WebRTC's audio processing (0.3): its full-band echo canceller with the extended filter and its
// own delay estimation; every other component off. Its suppressor after the linear filter is the
// library's own while the filter learns, a gentler one after that (webrtc_suppressor.hpp).
class WebrtcEngine final : public EchoEngine {
  public:
    WebrtcEngine(std::uint32_t rate, Suppressor suppressor)
        : frame_(rate / 100),
          stream_(static_cast<int>(rate), 1),
          suppressor_(suppressor),
          // The canceller's blocks are 64 samples at 8 or 16 kHz, of the lowest band above.
          guard_(rate > 16000 ? 64 * rate / 16000 : 64) {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        apm_.reset(webrtc::AudioProcessing::Create(config));
        apm_->high_pass_filter()->Enable(false);
        apm_->noise_suppression()->Enable(false);
        apm_->gain_control()->Enable(false);
        apm_->voice_detection()->Enable(false);
        initialize();
    }

    std::size_t frame_size() const noexcept override { return frame_; }

    void process(const float* mic, const float* ref, float* out) noexcept override {
        const float* ref_in[] = {ref};
        float* ref_out[] = {ref_copy_};
        (void)apm_->ProcessReverseStream(ref_in, stream_, stream_, ref_out);
        (void)apm_->set_stream_delay_ms(0);
        const float* mic_in[] = {mic};
        float* mic_out[] = {out};
        guard_.feed(mic, ref, frame_);
        const SuppressorScope scope(suppression());
        const AdaptationScope adaptation(guard_);
        (void)apm_->ProcessStream(mic_in, stream_, stream_, mic_out);
        ++frames_;
        if (suppressor_ == Suppressor::adaptive && !filter_learnt_ && frames_ >= kLearningFrames &&
            frames_ % kMetricsFrames == 0) {
            webrtc::EchoCancellation::Metrics metrics;
            filter_learnt_ = apm_->echo_cancellation()->GetMetrics(&metrics) == 0 &&
                             metrics.a_nlp.instant >= kLearntDb;
        }
    }

    void reset() override { initialize(); }

  private:
    // The gentler suppressor takes over once the linear filter takes this much of the echo out
    // alone (the library's measure of it, a second's worth, looked at twice a second), and at
    // least two seconds after a reset; until the next reset. A filter that does not get there (an
    // echo path that keeps moving) leaves the library's own, which holds the echo down anyway.
    static constexpr int kLearntDb = 15;
    static constexpr std::uint64_t kLearningFrames = 200;
    static constexpr std::uint64_t kMetricsFrames = 50;

    Suppression suppression() const noexcept {
        switch (suppressor_) {
            case Suppressor::adaptive:
                // Once the filter has learnt the path it holds still while the near end talks
                // (webrtc_adaptation.hpp), and what it leaves is below the near end's voice:
                // any suppressor then takes more off the voice than off the echo.
                if (!filter_learnt_) return Suppression::library;
                return guard_.holding() ? Suppression::none : Suppression::gentle;
            case Suppressor::library:
                return Suppression::library;
            case Suppressor::none:
                return Suppression::none;
        }
        return Suppression::library;
    }

    void initialize() {
        const webrtc::ProcessingConfig config = {{stream_, stream_, stream_, stream_}};
        (void)apm_->Initialize(config);
        auto* aec = apm_->echo_cancellation();
        aec->Enable(true);
        aec->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
        aec->enable_drift_compensation(false);
        aec->enable_metrics(true);
        aec->enable_delay_logging(true);
        // The canceller was made just now, which put the library's own suppressor back.
        install_suppressor();
        install_adaptation_guard();
        guard_.reset();
        frames_ = 0;
        filter_learnt_ = false;
    }

    std::size_t frame_;
    webrtc::StreamConfig stream_;
    Suppressor suppressor_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    std::uint64_t frames_ = 0;  // processed since the last reset
    bool filter_learnt_ = false;
    DoubleTalkGuard guard_;
    float ref_copy_[480] = {};
};

}  // namespace

std::unique_ptr<EchoEngine> make_webrtc_engine(std::uint32_t rate, Suppressor suppressor) {
    return std::make_unique<WebrtcEngine>(rate, suppressor);
}

}  // namespace capture::echo
