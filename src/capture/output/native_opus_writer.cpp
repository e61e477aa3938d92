#include "capture/output/native_opus_writer.hpp"

#include <ogg/ogg.h>
#include <opus.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "capture/output/opus_tuning.hpp"

namespace capture::mixer {
namespace {

// Ogg Opus counts every position in 48 kHz samples, whatever the input's rate.
constexpr std::uint32_t kGranuleRate = 48000;
// The room libopus's documentation asks for a packet of any length.
constexpr std::size_t kMaxPacketBytes = 4000;

struct EncoderDeleter {
    void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};

// libogg's stream state, cleared on every path out.
class OggStream {
  public:
    explicit OggStream(int serial) { ready_ = ogg_stream_init(&state_, serial) == 0; }
    ~OggStream() {
        if (ready_) ogg_stream_clear(&state_);
    }
    OggStream(const OggStream&) = delete;
    OggStream& operator=(const OggStream&) = delete;
    [[nodiscard]] bool ready() const { return ready_; }
    ogg_stream_state* get() { return &state_; }

  private:
    ogg_stream_state state_{};
    bool ready_ = false;
};

void put_u16(std::vector<unsigned char>& to, std::uint32_t v) {
    to.push_back(static_cast<unsigned char>(v & 0xff));
    to.push_back(static_cast<unsigned char>(v >> 8 & 0xff));
}

void put_u32(std::vector<unsigned char>& to, std::uint32_t v) {
    put_u16(to, v & 0xffff);
    put_u16(to, v >> 16);
}

// The identification header (RFC 7845 section 5.1), channel mapping family 0.
std::vector<unsigned char> opus_head(std::uint16_t channels, std::uint32_t pre_skip,
                                     std::uint32_t input_rate) {
    std::vector<unsigned char> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1};
    head.push_back(static_cast<unsigned char>(channels));
    put_u16(head, pre_skip);
    put_u32(head, input_rate);
    put_u16(head, 0);  // output gain
    head.push_back(0);
    return head;
}

// The comment header: the vendor (libopus's version) and no comments.
std::vector<unsigned char> opus_tags() {
    std::vector<unsigned char> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    const char* vendor = opus_get_version_string();
    const auto length = static_cast<std::uint32_t>(std::strlen(vendor));
    put_u32(tags, length);
    tags.insert(tags.end(), vendor, vendor + length);
    put_u32(tags, 0);
    return tags;
}

// Two tracks opened at once get different streams; nothing depends on the serial otherwise.
int stream_serial(const void* self) {
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto mixed = now ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(self));
    return static_cast<int>(static_cast<std::uint32_t>(mixed ^ mixed >> 32) & 0x7fffffff);
}

class NativeOpusWriter final : public FrameWriter {
  public:
    NativeOpusWriter(ByteOutput out, EncodedFormat format)
        : out_(std::move(out)),
          format_(format),
          scale_(kGranuleRate / format.rate),
          frame_(format.rate / 1000 * kOpusPacketMs),
          page_packets_(kOpusMaxPageDelay / (frame_ * scale_)),
          stream_(stream_serial(this)),
          pending_(static_cast<std::size_t>(frame_ * page_packets_) * format.channels) {}

    ~NativeOpusWriter() override {
        if (!finalized_) (void)finalize();
    }

    std::expected<void, std::string> start() {
        if (!stream_.ready()) return std::unexpected("Opus writer: out of memory");
        int error = OPUS_OK;
        encoder_.reset(opus_encoder_create(static_cast<opus_int32>(format_.rate), format_.channels,
                                           OPUS_APPLICATION_AUDIO, &error));
        if (!encoder_) return std::unexpected(std::string("Opus encoder: ") + opus_strerror(error));
        OpusEncoder* e = encoder_.get();
        opus_encoder_ctl(e,
                         OPUS_SET_BITRATE(opus_stream_bitrate(format_.bitrate, format_.channels)));
        opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(e, OPUS_SET_MAX_BANDWIDTH(opus_max_bandwidth(format_.rate)));
        opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(kOpusComplexity));
        opus_int32 lookahead = 0;
        opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&lookahead));
        lookahead_ = static_cast<std::uint64_t>(lookahead);
        pre_skip_ = lookahead_ * scale_;
        // Each header on a page of its own, on the file at once: an empty recording is still a
        // valid Opus file.
        const auto head =
            opus_head(format_.channels, static_cast<std::uint32_t>(pre_skip_), format_.rate);
        const auto tags = opus_tags();
        if (!add_packet(head, true, false, 0) || !flush() || !add_packet(tags, false, false, 0) ||
            !flush()) {
            return std::unexpected(error_text());
        }
        return {};
    }

    std::expected<void, std::string> write_frames(std::span<const float> interleaved) override {
        if (finalized_) return std::unexpected("Opus writer already finalized");
        const std::size_t channels = format_.channels;
        const std::size_t frames = interleaved.size() / channels;
        if (frames == 0) return {};
        if (out_.failed() || broken_) return std::unexpected(error_text());
        written_ += frames;
        const float* from = interleaved.data();
        std::size_t left = frames * channels;
        while (left > 0) {
            const std::size_t take = std::min(pending_.size() - filled_, left);
            std::copy_n(from, take, pending_.begin() + static_cast<std::ptrdiff_t>(filled_));
            filled_ += take;
            from += take;
            left -= take;
            if (filled_ == pending_.size() && !encode_page()) return std::unexpected(error_text());
        }
        return {};
    }

    std::expected<void, std::string> finalize() override {
        if (finalized_) return std::unexpected("Opus writer already finalized");
        finalized_ = true;
        // The last samples come out of the encoder a look-ahead late: silence is coded past
        // them, and the last page's granule position says where the recording ends, so that
        // decoders drop the padding. A recording of nothing keeps its two header pages alone.
        bool ended = true;
        if (written_ > 0 && !out_.failed() && !broken_) {
            const std::uint64_t end = written_ + lookahead_;
            std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(filled_), pending_.end(),
                      0.0f);
            while (ended && encoded_ < end) {
                ended = encode_page(end);
                std::fill(pending_.begin(), pending_.end(), 0.0f);
            }
        }
        encoder_.reset();
        const bool closed = out_.close();
        if (!ended || !closed || broken_) return std::unexpected(error_text());
        return {};
    }

    std::uint64_t frames_on_file() const override { return frames_on_file_; }

    std::optional<std::string> first_failure() const override {
        if (out_.failure()) return out_.failure();
        if (broken_) return std::string("the Opus encoder failed");
        return std::nullopt;
    }

  private:
    std::string error_text() const {
        if (out_.failed()) return out_.failure_text();
        return std::string("Opus encoder: ") + opus_strerror(encode_error_);
    }

    // Codes the packets in `pending_` and writes them as one page: the encoder runs a page at a
    // time, its state warm in the cache, rather than once for each of the mixer's pieces, and a
    // page holds no more than the longest delay either way. With `end` (in frames, padding
    // included), the packets stop where it falls, the last carrying its exact granule position
    // and ending the stream.
    bool encode_page(std::uint64_t end = 0) {
        filled_ = 0;
        const std::size_t step = static_cast<std::size_t>(frame_) * format_.channels;
        for (std::uint64_t i = 0; i < page_packets_; ++i) {
            const opus_int32 bytes = opus_encode_float(encoder_.get(), pending_.data() + i * step,
                                                       static_cast<int>(frame_), packet_.data(),
                                                       static_cast<opus_int32>(packet_.size()));
            if (bytes < 0) {
                broken_ = true;
                encode_error_ = bytes;
                return false;
            }
            encoded_ += frame_;
            const bool last = end > 0 && encoded_ >= end;
            const std::uint64_t granule = (last ? end : encoded_) * scale_;
            if (!add_packet({packet_.data(), static_cast<std::size_t>(bytes)}, false, last,
                            granule)) {
                return false;
            }
            if (last) break;
        }
        return flush();
    }

    bool add_packet(std::span<const unsigned char> bytes, bool first, bool last,
                    std::uint64_t granule) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(bytes.data());
        packet.bytes = static_cast<long>(bytes.size());
        packet.b_o_s = first ? 1 : 0;
        packet.e_o_s = last ? 1 : 0;
        packet.granulepos = static_cast<ogg_int64_t>(granule);
        packet.packetno = packet_number_++;
        if (ogg_stream_packetin(stream_.get(), &packet) != 0) {
            out_.fail("Opus writer: out of memory");
            return false;
        }
        return true;
    }

    // Writes every packet held as pages, each in one write, and notes what they cover.
    bool flush() {
        ogg_page page;
        while (ogg_stream_flush(stream_.get(), &page) != 0) {
            page_.assign(page.header, page.header + page.header_len);
            page_.insert(page_.end(), page.body, page.body + page.body_len);
            if (!out_.write(page_)) return false;
            const ogg_int64_t granule = ogg_page_granulepos(&page);
            if (granule > 0 && static_cast<std::uint64_t>(granule) > pre_skip_) {
                frames_on_file_ = (static_cast<std::uint64_t>(granule) - pre_skip_) / scale_;
            }
        }
        return !out_.failed();
    }

    ByteOutput out_;
    EncodedFormat format_;
    std::uint64_t scale_;  // 48 kHz samples per input sample
    std::uint64_t frame_;  // input samples per packet
    std::uint64_t page_packets_;
    OggStream stream_;
    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
    std::vector<float> pending_;  // one page's frames, interleaved
    std::size_t filled_ = 0;      // of pending_, in samples
    std::array<unsigned char, kMaxPacketBytes> packet_{};
    std::vector<unsigned char> page_;
    ogg_int64_t packet_number_ = 0;
    std::uint64_t lookahead_ = 0;  // input samples
    std::uint64_t pre_skip_ = 0;   // 48 kHz samples
    std::uint64_t written_ = 0;    // frames handed over
    std::uint64_t encoded_ = 0;    // frames coded, padding included
    std::uint64_t frames_on_file_ = 0;
    int encode_error_ = OPUS_OK;
    bool broken_ = false;
    bool finalized_ = false;
};

}  // namespace

bool opus_codes_rate_natively(std::uint32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

std::expected<std::unique_ptr<FrameWriter>, std::string> create_native_opus_writer(
    ByteOutput out, EncodedFormat format) {
    if (!opus_codes_rate_natively(format.rate)) {
        return std::unexpected("libopus does not code " + std::to_string(format.rate) + " Hz");
    }
    auto writer = std::make_unique<NativeOpusWriter>(std::move(out), format);
    if (auto started = writer->start(); !started) return std::unexpected(started.error());
    return writer;
}

}  // namespace capture::mixer
