#include "capture/wav/track_output.hpp"

#include <optional>
#include <utility>

namespace capture::mixer {
namespace {

// A file of one channel, of either encoding.
class WavFileOutput final : public TrackOutput {
  public:
    explicit WavFileOutput(WavWriter writer) : writer_(std::move(writer)) {}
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
    std::uint64_t samples_on_file() const override { return writer_.frames_on_file(); }
    std::optional<std::string> first_failure() const override { return writer_.first_failure(); }

  private:
    WavWriter writer_;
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
    auto writer =
        WavWriter::create(target.path, WavFormat{rate, 1, target.encoding, target.style},
                          target.create, WavFileOptions{.reserve_rf64 = target.reserve_rf64});
    if (!writer) return std::unexpected(std::move(writer.error()));
    return std::make_unique<WavFileOutput>(std::move(*writer));
}

}  // namespace capture::mixer
