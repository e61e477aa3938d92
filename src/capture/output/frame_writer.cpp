#include "capture/output/frame_writer.hpp"

#include <utility>

#include "capture/output/byte_output.hpp"
#if CAPTURE_HAVE_FLAC
#include "capture/output/flac_writer.hpp"
#endif
#if CAPTURE_HAVE_OPUS
#include "capture/output/opus_writer.hpp"
#endif

namespace capture::mixer {
namespace {

class WavFrameWriter final : public FrameWriter {
  public:
    explicit WavFrameWriter(WavWriter writer) : writer_(std::move(writer)) {}
    std::expected<void, std::string> write_frames(std::span<const float> interleaved) override {
        return writer_.write_frames(interleaved);
    }
    std::expected<void, std::string> finalize() override { return writer_.finalize(); }
    std::uint64_t frames_on_file() const override { return writer_.frames_on_file(); }
    std::optional<std::string> first_failure() const override { return writer_.first_failure(); }

  private:
    WavWriter writer_;
};

std::expected<std::unique_ptr<FrameWriter>, std::string> encoder_over(ByteOutput out, FileType type,
                                                                      EncodedFormat format) {
    switch (type) {
        case FileType::Flac:
#if CAPTURE_HAVE_FLAC
            return create_flac_writer(std::move(out), format);
#else
            break;
#endif
        case FileType::Opus:
#if CAPTURE_HAVE_OPUS
            return create_opus_writer(std::move(out), format);
#else
            break;
#endif
        case FileType::Wav:
            return std::unexpected("a WAV file has its own writer");
    }
    // Unused where neither encoder is built in.
    (void)out;
    (void)format;
    return std::unexpected("this build has no encoder for that file type");
}

}  // namespace

std::unique_ptr<FrameWriter> wav_frame_writer(WavWriter writer) {
    return std::make_unique<WavFrameWriter>(std::move(writer));
}

bool file_type_built_in(FileType type) {
    switch (type) {
        case FileType::Wav:
            return true;
        case FileType::Flac:
            return CAPTURE_HAVE_FLAC != 0;
        case FileType::Opus:
            return CAPTURE_HAVE_OPUS != 0;
    }
    return false;
}

std::expected<std::unique_ptr<FrameWriter>, std::string> create_encoded_writer(
    const std::string& path, FileType type, EncodedFormat format, platform::CreateMode mode) {
    if (!file_type_built_in(type)) {
        return std::unexpected("this build has no encoder for that file type");
    }
    auto out = ByteOutput::create(path, mode);
    if (!out) return std::unexpected(std::move(out.error()));
    return encoder_over(std::move(*out), type, format);
}

std::expected<std::unique_ptr<FrameWriter>, std::string> create_encoded_stream(
    ByteSink sink, FileType type, EncodedFormat format) {
    return encoder_over(ByteOutput(std::move(sink)), type, format);
}

}  // namespace capture::mixer
