#include "capture/output/wav_stream.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "capture/dsp/pcm16.hpp"
#include "capture/output/byte_output.hpp"

namespace capture::mixer {
namespace {

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class WavStream final : public FrameWriter {
  public:
    WavStream(ByteSink sink, WavFormat format) : out_(std::move(sink)), format_(format) {}

    bool start(bool raw) {
        if (raw) return true;
        const WavHeader header = wav_stream_header(format_);
        return out_.write(header.bytes());
    }

    std::expected<void, std::string> write_frames(std::span<const float> interleaved) override {
        const std::size_t frames = interleaved.size() / format_.channels;
        if (frames == 0) return {};
        if (out_.failed()) return std::unexpected(out_.failure_text());
        const std::size_t count = frames * format_.channels;
        const bool f32 = format_.encoding == OutputEncoding::Float32;
        bytes_.resize(count * (f32 ? 4 : 2));
        if (f32) {
            std::memcpy(bytes_.data(), interleaved.data(), count * 4);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = static_cast<std::uint16_t>(to_pcm16(interleaved[i]));
                bytes_[2 * i] = static_cast<std::uint8_t>(v);
                bytes_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
        if (!out_.write(bytes_)) return std::unexpected(out_.failure_text());
        frames_ += frames;
        return {};
    }

    // A stream has nothing to complete at its end; a refused write was reported when it happened.
    std::expected<void, std::string> finalize() override { return {}; }

    std::uint64_t frames_on_file() const override { return frames_; }
    std::optional<std::string> first_failure() const override { return out_.failure(); }

  private:
    ByteOutput out_;
    WavFormat format_;
    std::vector<std::uint8_t> bytes_;
    std::uint64_t frames_ = 0;
};

}  // namespace

WavHeader wav_stream_header(WavFormat format) {
    format.style = WavHeaderStyle::Minimal;
    WavHeader header = wav_header(format, 0);
    std::uint8_t* base = header.storage.data();
    put_u32(base + 4, 0xFFFFFFFF);
    put_u32(base + header.size - 4, 0xFFFFFFFF);
    if (format.encoding == OutputEncoding::Float32 && format.channels == 1) {
        put_u32(base + 40, 0x4);  // front centre: mono to every reader
    }
    return header;
}

std::expected<std::unique_ptr<FrameWriter>, std::string> open_wav_stream(ByteSink sink,
                                                                         WavFormat format,
                                                                         bool raw) {
    if (format.encoding == OutputEncoding::Pcm24) {
        return std::unexpected("a WAV stream holds f32 or s16 samples");
    }
    auto stream = std::make_unique<WavStream>(std::move(sink), format);
    if (!stream->start(raw)) return std::unexpected(stream->first_failure().value_or("closed"));
    return stream;
}

}  // namespace capture::mixer
