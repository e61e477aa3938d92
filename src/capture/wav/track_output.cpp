#include "capture/wav/track_output.hpp"

#include <optional>
#include <utility>

#include "capture/output/wav_stream.hpp"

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

// A file of one channel through any writer.
class FrameFileOutput final : public TrackOutput {
  public:
    explicit FrameFileOutput(std::unique_ptr<FrameWriter> writer) : writer_(std::move(writer)) {}
    std::expected<void, std::string> write(std::span<const float> samples) override {
        return writer_->write_frames(samples);
    }
    std::expected<void, std::string> finalize() override { return writer_->finalize(); }
    std::uint64_t samples_on_file() const override { return writer_->frames_on_file(); }
    std::optional<std::string> first_failure() const override { return writer_->first_failure(); }

  private:
    std::unique_ptr<FrameWriter> writer_;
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

std::expected<std::unique_ptr<FrameWriter>, std::string> open_frame_writer(
    const TrackTarget& target, std::uint32_t rate, std::uint16_t channels) {
    const EncodedFormat format{rate, channels, target.encoding, target.bitrate};
    if (target.stream) {
        if (target.type != FileType::Wav) {
            return create_encoded_stream(target.stream, target.type, format);
        }
        return open_wav_stream(target.stream, {rate, channels, target.encoding}, target.raw);
    }
    if (target.type != FileType::Wav) {
        return create_encoded_writer(target.path, target.type, format, target.create);
    }
    if (channels == 1) return std::unique_ptr<FrameWriter>();  // the sample-by-sample writer
    auto writer =
        WavWriter::create(target.path, WavFormat{rate, channels, target.encoding}, target.create,
                          WavFileOptions{.reserve_rf64 = target.reserve_rf64});
    if (!writer) return std::unexpected(std::move(writer.error()));
    return wav_frame_writer(std::move(*writer));
}

std::expected<std::unique_ptr<TrackOutput>, std::string> open_track_output(
    const TrackTarget& target, std::uint32_t rate) {
    if (target.callback) return std::make_unique<CallbackOutput>(target.callback);
    auto encoded = open_frame_writer(target, rate, 1);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (*encoded) return std::make_unique<FrameFileOutput>(std::move(*encoded));
    auto writer =
        WavWriter::create(target.path, WavFormat{rate, 1, target.encoding, target.style},
                          target.create, WavFileOptions{.reserve_rf64 = target.reserve_rf64});
    if (!writer) return std::unexpected(std::move(writer.error()));
    return std::make_unique<WavFileOutput>(std::move(*writer));
}

}  // namespace capture::mixer
