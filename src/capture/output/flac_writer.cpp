#include "capture/output/flac_writer.hpp"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "capture/dsp/pcm16.hpp"
#include "capture/output/pcm24.hpp"

namespace capture::mixer {
namespace {

// The strongest preset: 5% smaller than the default level 5 on speech (bench/formats.sh)...
constexpr unsigned kCompressionLevel = 8;
// ...with its LPC analysis windows (subdivide_tukey(3) in libFLAC 1.4) cut to two subdivisions:
// 30% less CPU (1.1 s instead of 1.55 s an hour of speech) for 0.2% more bytes. Older libFLAC
// that knows no such window falls back to its default one.
constexpr const char* kApodization = "subdivide_tukey(2)";

// Samples a FLAC frame holds. libFLAC's 4096 suits music at 44.1 kHz; speech changes faster: at
// 16 kHz 1152 samples (72 ms) came out 3 points of the WAV size smaller than 4096 (256 ms), and
// at 48 kHz 2304 a little smaller (bench/flac_size.sh). Shorter frames also put a killed file's
// end closer to the kill.
unsigned block_size(std::uint32_t rate) {
    return rate <= 24000 ? 1152 : 2304;
}

// Frames held before libFLAC codes them: the whole blocks that fit in a quarter second (one at
// least). Coding a few blocks in a row, rather than one for each of the mixer's pieces, keeps the
// encoder warm in the cache and writes them in one call; a killed file still ends within that and
// the block libFLAC holds back of the kill.
std::size_t batch_frames(std::uint32_t rate) {
    const unsigned block = block_size(rate);
    return std::size_t{block} * std::max(1u, rate / 4 / block);
}

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

class FlacWriter final : public FrameWriter {
  public:
    FlacWriter(ByteOutput out, EncodedFormat format)
        : out_(std::move(out)),
          format_(format),
          pending_(batch_frames(format.rate) * format.channels) {}

    ~FlacWriter() override {
        if (!finalized_) (void)finalize();
    }

    std::expected<void, std::string> start() {
        encoder_.reset(FLAC__stream_encoder_new());
        if (!encoder_) return std::unexpected("FLAC encoder: out of memory");
        FLAC__StreamEncoder* e = encoder_.get();
        const unsigned bits = format_.encoding == OutputEncoding::Pcm24 ? 24 : 16;
        FLAC__stream_encoder_set_channels(e, format_.channels);
        FLAC__stream_encoder_set_bits_per_sample(e, bits);
        FLAC__stream_encoder_set_sample_rate(e, format_.rate);
        FLAC__stream_encoder_set_compression_level(e, kCompressionLevel);
        FLAC__stream_encoder_set_apodization(e, kApodization);
        FLAC__stream_encoder_set_blocksize(e, block_size(format_.rate));
        const auto status = FLAC__stream_encoder_init_stream(
            e, &FlacWriter::on_write, out_.seekable() ? &FlacWriter::on_seek : nullptr,
            out_.seekable() ? &FlacWriter::on_tell : nullptr, nullptr, this);
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            if (out_.failed()) return std::unexpected(out_.failure_text());
            return std::unexpected(std::string("FLAC encoder: ") +
                                   FLAC__StreamEncoderInitStatusString[status]);
        }
        return {};
    }

    std::expected<void, std::string> write_frames(std::span<const float> interleaved) override {
        const std::size_t channels = format_.channels;
        const std::size_t frames = interleaved.size() / channels;
        if (finalized_) return std::unexpected("FLAC writer already finalized");
        const bool wide = format_.encoding == OutputEncoding::Pcm24;
        for (std::size_t i = 0; i < frames * channels; ++i) {
            pending_[filled_++] = wide ? to_pcm24(interleaved[i]) : to_pcm16(interleaved[i]);
            if (filled_ == pending_.size() && !code_pending()) return std::unexpected(error_text());
        }
        return {};
    }

    std::expected<void, std::string> finalize() override {
        if (finalized_) return std::unexpected("FLAC writer already finalized");
        finalized_ = true;
        // Encodes the held-back samples and rewrites STREAMINFO; false after any failure.
        const bool coded = out_.failed() || broken_ || code_pending();
        const bool finished =
            coded && (!encoder_ || FLAC__stream_encoder_finish(encoder_.get()) != 0);
        const bool closed = out_.close();
        if (!finished || !closed || broken_) {
            broken_ = broken_ || !finished;
            return std::unexpected(error_text());
        }
        return {};
    }

    std::uint64_t frames_on_file() const override { return frames_on_file_; }

    std::optional<std::string> first_failure() const override {
        if (out_.failure()) return out_.failure();
        if (broken_) return std::string("the FLAC encoder failed");
        return std::nullopt;
    }

  private:
    // Hands the held frames to libFLAC and writes the frames it codes from them in one write.
    bool code_pending() {
        const auto frames = static_cast<unsigned>(filled_ / format_.channels);
        filled_ = 0;
        if (frames == 0) return true;
        collecting_ = true;
        const bool coded =
            FLAC__stream_encoder_process_interleaved(encoder_.get(), pending_.data(), frames) != 0;
        collecting_ = false;
        if (!coded) broken_ = !out_.failed();
        const bool written = coded && (collected_.empty() || out_.write(collected_));
        if (written) frames_on_file_ += collected_frames_;
        collected_.clear();
        collected_frames_ = 0;
        return written;
    }

    std::string error_text() const {
        if (out_.failed()) return out_.failure_text();
        return std::string("FLAC encoder: ") +
               FLAC__stream_encoder_get_resolved_state_string(encoder_.get());
    }

    static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*,
                                                   const FLAC__byte buffer[], size_t bytes,
                                                   uint32_t samples, uint32_t, void* self_ptr) {
        auto& self = *static_cast<FlacWriter*>(self_ptr);
        if (self.rewriting_) {
            // STREAMINFO at the end, in place.
            const bool ok = self.out_.write_at({buffer, bytes}, self.rewrite_at_);
            self.rewrite_at_ += bytes;
            return ok ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                      : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        if (self.collecting_) {
            self.collected_.insert(self.collected_.end(), buffer, buffer + bytes);
            self.collected_frames_ += samples;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
        if (!self.out_.write({buffer, bytes})) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        self.frames_on_file_ += samples;  // 0 for metadata
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    // libFLAC seeks back only to rewrite metadata at the end: later writes go there in place.
    static FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                                 void* self_ptr) {
        auto& self = *static_cast<FlacWriter*>(self_ptr);
        self.rewriting_ = offset != self.out_.position();
        self.rewrite_at_ = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                                 void* self_ptr) {
        auto& self = *static_cast<FlacWriter*>(self_ptr);
        *offset = self.rewriting_ ? self.rewrite_at_ : self.out_.position();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    ByteOutput out_;
    EncodedFormat format_;
    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder_;
    std::vector<FLAC__int32> pending_;  // frames not yet coded, interleaved
    std::size_t filled_ = 0;            // of pending_, in samples
    bool collecting_ = false;           // the frames libFLAC codes go to collected_
    std::vector<std::uint8_t> collected_;
    std::uint64_t collected_frames_ = 0;
    std::uint64_t frames_on_file_ = 0;
    bool rewriting_ = false;
    std::uint64_t rewrite_at_ = 0;
    bool broken_ = false;
    bool finalized_ = false;
};

}  // namespace

std::expected<std::unique_ptr<FrameWriter>, std::string> create_flac_writer(ByteOutput out,
                                                                            EncodedFormat format) {
    if (format.channels == 0 || format.channels > 8) {
        return std::unexpected("unsupported FLAC channel count: " +
                               std::to_string(format.channels));
    }
    auto writer = std::make_unique<FlacWriter>(std::move(out), format);
    if (auto started = writer->start(); !started) return std::unexpected(started.error());
    return writer;
}

}  // namespace capture::mixer
