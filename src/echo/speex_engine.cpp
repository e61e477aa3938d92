#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "capture/echo/echo_engine.hpp"
#include "echo/engines.hpp"

namespace capture::echo {
namespace {

spx_int16_t to_pcm(float x) noexcept {
    const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    return static_cast<spx_int16_t>(std::lrint(scaled));
}

// speexdsp's multi-delay block filter, then its preprocessor as the residual echo suppressor
// (noise reduction and gain control off: the near-end voice is left as it was).
class SpeexEngine final : public EchoEngine {
  public:
    SpeexEngine(std::uint32_t rate, std::size_t frame, int tail)
        : rate_(static_cast<spx_int32_t>(rate)),
          frame_(frame),
          tail_(tail),
          mic_(frame),
          ref_(frame),
          out_(frame) {
        open();
    }
    ~SpeexEngine() override { close(); }
    SpeexEngine(const SpeexEngine&) = delete;
    SpeexEngine& operator=(const SpeexEngine&) = delete;

    std::size_t frame_size() const noexcept override { return frame_; }

    void process(const float* mic, const float* ref, float* out) noexcept override {
        for (std::size_t i = 0; i < frame_; ++i) {
            mic_[i] = to_pcm(mic[i]);
            ref_[i] = to_pcm(ref[i]);
        }
        speex_echo_cancellation(echo_, mic_.data(), ref_.data(), out_.data());
        speex_preprocess_run(pre_, out_.data());
        for (std::size_t i = 0; i < frame_; ++i) out[i] = static_cast<float>(out_[i]) / 32768.0f;
    }

    // The preprocessor has no reset of its own: it is made again.
    void reset() override {
        close();
        open();
    }

  private:
    void open() {
        echo_ = speex_echo_state_init(static_cast<int>(frame_), tail_);
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate_);
        pre_ = speex_preprocess_state_init(static_cast<int>(frame_), rate_);
        int off = 0;
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &off);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
        int suppress = kSpeexSuppressDb;
        int active = kSpeexSuppressActiveDb;
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &active);
    }
    void close() noexcept {
        if (pre_) speex_preprocess_state_destroy(pre_);
        if (echo_) speex_echo_state_destroy(echo_);
        pre_ = nullptr;
        echo_ = nullptr;
    }

    spx_int32_t rate_;
    std::size_t frame_;
    int tail_;
    SpeexEchoState* echo_ = nullptr;
    SpeexPreprocessState* pre_ = nullptr;
    std::vector<spx_int16_t> mic_;
    std::vector<spx_int16_t> ref_;
    std::vector<spx_int16_t> out_;
};

}  // namespace

std::unique_ptr<EchoEngine> make_speex_engine(std::uint32_t rate, std::uint32_t tail_ms) {
    const std::size_t frame = rate / 100;
    const int tail = static_cast<int>(std::uint64_t{rate} * tail_ms / 1000);
    return std::make_unique<SpeexEngine>(rate, frame, tail);
}

}  // namespace capture::echo
