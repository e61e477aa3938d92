#include "capture/output/opus_writer.hpp"

#include <opusenc.h>

#include <cstring>
#include <utility>

#include "capture/output/native_opus_writer.hpp"
#include "capture/output/opus_tuning.hpp"

namespace capture::mixer {
namespace {

struct EncoderDeleter {
    void operator()(OggOpusEnc* encoder) const { ope_encoder_destroy(encoder); }
};
struct CommentsDeleter {
    void operator()(OggOpusComments* comments) const { ope_comments_destroy(comments); }
};

std::uint64_t u64_at(const unsigned char* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
    return v;
}

// libopusenc's writer, for the rates libopus does not code as they come (11025, 22050, 32000,
// 44100 Hz...): it resamples them to 48 kHz.
class ResamplingOpusWriter final : public FrameWriter {
  public:
    ResamplingOpusWriter(ByteOutput out, EncodedFormat format)
        : out_(std::move(out)), format_(format) {}

    ~ResamplingOpusWriter() override {
        if (!finalized_) (void)finalize();
    }

    std::expected<void, std::string> start() {
        std::unique_ptr<OggOpusComments, CommentsDeleter> comments(ope_comments_create());
        if (!comments) return std::unexpected("Opus encoder: out of memory");
        const OpusEncCallbacks callbacks{&ResamplingOpusWriter::on_write,
                                         &ResamplingOpusWriter::on_close};
        int error = OPE_OK;
        encoder_.reset(ope_encoder_create_callbacks(&callbacks, this, comments.get(),
                                                    static_cast<opus_int32>(format_.rate),
                                                    format_.channels, 0, &error));
        if (!encoder_) return std::unexpected(std::string("Opus encoder: ") + ope_strerror(error));
        OggOpusEnc* e = encoder_.get();
        ope_encoder_ctl(e,
                        OPUS_SET_BITRATE(opus_stream_bitrate(format_.bitrate, format_.channels)));
        ope_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        // Nothing above the input's Nyquist frequency is coded.
        ope_encoder_ctl(e, OPUS_SET_MAX_BANDWIDTH(opus_max_bandwidth(format_.rate)));
        ope_encoder_ctl(e, OPUS_SET_COMPLEXITY(kOpusComplexity));
        ope_encoder_ctl(e, OPUS_SET_EXPERT_FRAME_DURATION(kOpusFrameDuration));
        // No look-ahead buffer (2 s by default) and short pages: what was written reaches the
        // file within a quarter second.
        ope_encoder_ctl(e, OPE_SET_DECISION_DELAY(0));
        ope_encoder_ctl(e, OPE_SET_MUXING_DELAY(kOpusMaxPageDelay));
        // The headers on the file at once: an empty recording is still a valid Opus file.
        error = ope_encoder_flush_header(e);
        if (error != OPE_OK || out_.failed()) return std::unexpected(error_text(error));
        return {};
    }

    std::expected<void, std::string> write_frames(std::span<const float> interleaved) override {
        if (finalized_) return std::unexpected("Opus writer already finalized");
        const std::size_t frames = interleaved.size() / format_.channels;
        if (frames == 0) return {};
        if (out_.failed() || broken_) return std::unexpected(error_text(OPE_OK));
        const int error =
            ope_encoder_write_float(encoder_.get(), interleaved.data(), static_cast<int>(frames));
        if (error != OPE_OK) broken_ = true;
        if (error != OPE_OK || out_.failed()) return std::unexpected(error_text(error));
        written_ += frames;
        return {};
    }

    std::expected<void, std::string> finalize() override {
        if (finalized_) return std::unexpected("Opus writer already finalized");
        finalized_ = true;
        // The last page, marked end of stream with the final granule position.
        // libopusenc 0.2.1 fails an assertion draining a stream that took no sample: an empty
        // recording keeps its two header pages alone.
        const bool drain = encoder_ && !out_.failed() && written_ > 0;
        const int error = drain ? ope_encoder_drain(encoder_.get()) : OPE_OK;
        encoder_.reset();
        const bool closed = out_.close();
        if (error != OPE_OK) broken_ = true;
        if (error != OPE_OK || !closed || broken_) return std::unexpected(error_text(error));
        return {};
    }

    std::uint64_t frames_on_file() const override { return frames_on_file_; }

    std::optional<std::string> first_failure() const override {
        if (out_.failure()) return out_.failure();
        if (broken_) return std::string("the Opus encoder failed");
        return std::nullopt;
    }

  private:
    std::string error_text(int error) const {
        if (out_.failed()) return out_.failure_text();
        return std::string("Opus encoder: ") + ope_strerror(error);
    }

    // One whole Ogg page a call.
    static int on_write(void* self_ptr, const unsigned char* page, opus_int32 length) {
        auto& self = *static_cast<ResamplingOpusWriter*>(self_ptr);
        const auto size = static_cast<std::size_t>(length);
        if (!self.out_.write({page, size})) return 1;
        self.note_page(page, size);
        return 0;
    }

    static int on_close(void*) { return 0; }

    // Reads the pre-skip from the first page (OpusHead) and the granule position of audio pages.
    void note_page(const unsigned char* page, std::size_t size) {
        constexpr std::size_t kHeader = 27;
        if (size < kHeader || std::memcmp(page, "OggS", 4) != 0) return;
        const std::size_t segments = page[26];
        const unsigned char* body = page + kHeader + segments;
        if (!seen_head_ && size >= kHeader + segments + 12 &&
            std::memcmp(body, "OpusHead", 8) == 0) {
            seen_head_ = true;
            pre_skip_ = static_cast<std::uint64_t>(body[10] | body[11] << 8);
            return;
        }
        const std::uint64_t granule = u64_at(page + 6);
        if (granule == ~std::uint64_t{0} || granule <= pre_skip_) return;
        frames_on_file_ = (granule - pre_skip_) * format_.rate / 48000;
    }

    ByteOutput out_;
    EncodedFormat format_;
    std::unique_ptr<OggOpusEnc, EncoderDeleter> encoder_;
    std::uint64_t written_ = 0;  // frames handed to the encoder
    bool seen_head_ = false;
    std::uint64_t pre_skip_ = 0;
    std::uint64_t frames_on_file_ = 0;
    bool broken_ = false;
    bool finalized_ = false;
};

}  // namespace

std::expected<std::unique_ptr<FrameWriter>, std::string> create_opus_writer(ByteOutput out,
                                                                            EncodedFormat format) {
    if (format.channels == 0 || format.channels > 2) {
        return std::unexpected("unsupported Opus channel count: " +
                               std::to_string(format.channels));
    }
    if (opus_codes_rate_natively(format.rate)) {
        return create_native_opus_writer(std::move(out), format);
    }
    auto writer = std::make_unique<ResamplingOpusWriter>(std::move(out), format);
    if (auto started = writer->start(); !started) return std::unexpected(started.error());
    return writer;
}

}  // namespace capture::mixer
