#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <memory>

#include "capture/echo/echo_engine.hpp"
#include "echo/engines.hpp"

namespace capture::echo {
namespace {

// WebRTC's audio processing (0.3): its full-band echo canceller with the extended filter and its
// own delay estimation; every other component off.
class WebrtcEngine final : public EchoEngine {
  public:
    explicit WebrtcEngine(std::uint32_t rate)
        : frame_(rate / 100), stream_(static_cast<int>(rate), 1) {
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
        (void)apm_->ProcessStream(mic_in, stream_, stream_, mic_out);
    }

    void reset() override { initialize(); }

  private:
    void initialize() {
        const webrtc::ProcessingConfig config = {{stream_, stream_, stream_, stream_}};
        (void)apm_->Initialize(config);
        auto* aec = apm_->echo_cancellation();
        aec->Enable(true);
        aec->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
        aec->enable_drift_compensation(false);
        aec->enable_metrics(true);
        aec->enable_delay_logging(true);
    }

    std::size_t frame_;
    webrtc::StreamConfig stream_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    float ref_copy_[480] = {};
};

}  // namespace

std::unique_ptr<EchoEngine> make_webrtc_engine(std::uint32_t rate) {
    return std::make_unique<WebrtcEngine>(rate);
}

}  // namespace capture::echo
