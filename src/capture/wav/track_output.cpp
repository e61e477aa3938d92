#include "capture/wav/track_output.hpp"

#include <optional>
#include <utility>

#include "capture/wav/pcm16_wav_writer.hpp"
#include "capture/wav/wav_writer.hpp"

namespace capture::mixer {
namespace {

class FloatWavOutput final : public TrackOutput {
  public:
    explicit FloatWavOutput(WavWriter writer) : writer_(std::move(writer)) {}
    std::expected<void, std::string> write(std::span<const float> samples) override {
        std::expected<void, std::string> first;
        // Every sample is offered, even after a refusal: a later one may fit again.
        for (float sample : samples) {
            auto written = writer_.write_sample(sample);
            if (!written && first) first = std::move(written);
        }
        return first;
    }
    std::expected<void, std::string> finalize() override { return writer_.finalize(); }
    std::uint64_t samples_on_file() const override {
        return writer_.data_bytes_on_file() / sizeof(float);
    }
    std::optional<std::string> first_failure() const override { return writer_.first_failure(); }

  private:
    WavWriter writer_;
};

class Pcm16WavOutput final : public TrackOutput {
  public:
    explicit Pcm16WavOutput(Pcm16WavWriter writer) : writer_(std::move(writer)) {}
    std::expected<void, std::string> write(std::span<const float> samples) override {
        return writer_.write(samples);
    }
    std::expected<void, std::string> finalize() override { return writer_.finalize(); }
    std::uint64_t samples_on_file() const override { return writer_.data_bytes_on_file() / 2; }
    std::optional<std::string> first_failure() const override { return writer_.first_failure(); }

  private:
    Pcm16WavWriter writer_;
};

class CallbackOutput final : public TrackOutput {
  public:
    explicit CallbackOutput(SampleCallback callback) : callback_(std::move(callback)) {}
    std::expected<void, std::string> write(std::span<const float> samples) override {
        if (!samples.empty()) callback_(samples);
        handed_ += samples.size();
        return {};
    }
    std::expected<void, std::string> finalize() override { return {}; }
    std::uint64_t samples_on_file() const override { return handed_; }
    std::optional<std::string> first_failure() const override { return std::nullopt; }

  private:
    SampleCallback callback_;
    std::uint64_t handed_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<TrackOutput>, std::string> open_track_output(
    const TrackTarget& target, std::uint32_t rate) {
    if (target.callback) return std::make_unique<CallbackOutput>(target.callback);
    if (target.encoding == OutputEncoding::Pcm16) {
        auto writer = Pcm16WavWriter::create(target.path, rate, 1);
        if (!writer) return std::unexpected(std::move(writer.error()));
        return std::make_unique<Pcm16WavOutput>(std::move(*writer));
    }
    auto writer = WavWriter::create(target.path, WavFormat{rate, 1, 32});
    if (!writer) return std::unexpected(std::move(writer.error()));
    return std::make_unique<FloatWavOutput>(std::move(*writer));
}

}  // namespace capture::mixer
