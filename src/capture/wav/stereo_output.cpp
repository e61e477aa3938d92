#include "capture/wav/stereo_output.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "capture/dsp/stereo_interleaver.hpp"
#include "capture/wav/wav_writer.hpp"

namespace capture::mixer {
namespace {

// Frames handed to the writer at once: the writer buffers on its own.
constexpr std::size_t kBatchFrames = 1024;

// The file both channels share, behind its writer.
class StereoFile final : public FrameSink {
  public:
    StereoFile(std::unique_ptr<FrameWriter> writer, std::size_t max_lead)
        : writer_(std::move(writer)), interleaver_(max_lead, kBatchFrames) {}

    ~StereoFile() override {
        if (!finalized_) (void)finish();
    }

    std::expected<void, std::string> write_frames(std::span<const float> interleaved) override {
        return writer_->write_frames(interleaved);
    }

    std::expected<void, std::string> push(std::size_t channel, std::span<const float> samples) {
        return interleaver_.push(channel, samples, *this);
    }

    // The second channel to end finishes the file.
    std::expected<void, std::string> end(std::size_t channel) {
        ended_[channel] = true;
        if (!ended_[kLeft] || !ended_[kRight] || finalized_) return {};
        return finish();
    }

    std::uint64_t samples_on_file(std::size_t channel) const {
        return std::min(writer_->frames_on_file(), interleaver_.pushed(channel));
    }

    std::optional<std::string> first_failure() const { return writer_->first_failure(); }

  private:
    std::expected<void, std::string> finish() {
        finalized_ = true;
        auto padded = interleaver_.finish(*this);
        auto closed = writer_->finalize();
        return padded ? closed : padded;
    }

    std::unique_ptr<FrameWriter> writer_;
    StereoInterleaver interleaver_;
    std::array<bool, 2> ended_{};
    bool finalized_ = false;
};

class ChannelOutput final : public TrackOutput {
  public:
    ChannelOutput(std::shared_ptr<StereoFile> file, std::size_t channel)
        : file_(std::move(file)), channel_(channel) {}
    ~ChannelOutput() override {
        if (!ended_) (void)file_->end(channel_);
    }
    std::expected<void, std::string> write(std::span<const float> samples) override {
        return file_->push(channel_, samples);
    }
    std::expected<void, std::string> finalize() override {
        ended_ = true;
        return file_->end(channel_);
    }
    std::uint64_t samples_on_file() const override { return file_->samples_on_file(channel_); }
    std::optional<std::string> first_failure() const override { return file_->first_failure(); }

  private:
    std::shared_ptr<StereoFile> file_;
    std::size_t channel_;
    bool ended_ = false;
};

}  // namespace

std::expected<StereoOutputs, std::string> open_stereo_outputs(
    const std::string& path, OutputEncoding encoding, std::uint32_t rate, std::size_t max_lead,
    platform::CreateMode create, WavFileOptions options) {
    TrackTarget target;
    target.path = path;
    target.encoding = encoding;
    target.create = create;
    target.reserve_rf64 = options.reserve_rf64;
    if (options.riff_size_limit != kRiffSizeLimit) {
        auto writer = WavWriter::create(path, WavFormat{rate, 2, encoding}, create, options);
        if (!writer) return std::unexpected(std::move(writer.error()));
        return stereo_outputs_over(wav_frame_writer(std::move(*writer)), max_lead);
    }
    return open_stereo_outputs(target, rate, max_lead);
}

std::expected<StereoOutputs, std::string> open_stereo_outputs(const TrackTarget& target,
                                                              std::uint32_t rate,
                                                              std::size_t max_lead) {
    auto writer = open_frame_writer(target, rate, 2);
    if (!writer) return std::unexpected(std::move(writer.error()));
    return stereo_outputs_over(std::move(*writer), max_lead);
}

StereoOutputs stereo_outputs_over(std::unique_ptr<FrameWriter> writer, std::size_t max_lead) {
    auto file = std::make_shared<StereoFile>(std::move(writer), max_lead);
    return StereoOutputs{std::make_unique<ChannelOutput>(file, kLeft),
                         std::make_unique<ChannelOutput>(file, kRight)};
}

}  // namespace capture::mixer
