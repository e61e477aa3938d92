#include "capture/wav/wav_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "capture/wav/os_error.hpp"
#include "platform/file_io.hpp"

namespace capture::mixer {
namespace {

constexpr std::uint32_t kRiffSizeOffset = 4;
constexpr std::uint16_t kMaxChannels = 18;  // bits of dwChannelMask that name a speaker
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT in its on-disk byte order.
constexpr std::array<std::uint8_t, 16> kIeeeFloatGuid = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr const char* kWriteZero = "failed to write whole buffer";
constexpr const char* kUnfinishedFrame =
    "the number of samples written is not a multiple of the number of channels";

// What an encoding puts in the header and in the data chunk.
struct Layout {
    std::uint16_t header_bytes;
    std::uint16_t sample_bytes;
    std::uint16_t format_tag;
    std::uint32_t fmt_chunk_bytes;
};

// Whether the header carries a fact chunk: described float files only (PCM needs none).
constexpr bool has_fact(const WavFormat& format) {
    return format.style == WavHeaderStyle::Described && format.encoding == OutputEncoding::Float32;
}

// `reserved`: the header holds the JUNK or ds64 chunk.
constexpr Layout layout_of(const WavFormat& format, bool reserved = false) {
    const auto extra = static_cast<std::uint16_t>((reserved ? kDs64ChunkBytes : 0) +
                                                  (has_fact(format) ? kFactChunkBytes : 0));
    if (format.encoding == OutputEncoding::Pcm16) {
        return {static_cast<std::uint16_t>(kPcm16HeaderBytes + extra), 2, 1,
                16};  // WAVE_FORMAT_PCM
    }
    // WAVE_FORMAT_EXTENSIBLE, 22 bytes of extension
    return {static_cast<std::uint16_t>(kWavHeaderBytes + extra), 4, 0xFFFE, 40};
}

// The speaker bits of a float file: mono as front centre when described, else one bit per
// channel from front left.
constexpr std::uint32_t channel_mask(const WavFormat& format) {
    constexpr std::uint32_t kFrontCentre = 0x4;
    if (format.style == WavHeaderStyle::Described && format.channels == 1) return kFrontCentre;
    return (std::uint32_t{1} << format.channels) - 1;
}

// The size field of the data chunk is the header's last field.
constexpr std::uint32_t data_size_offset(const Layout& layout) {
    return layout.header_bytes - 4u;
}

// Everything in the header after the RIFF size field: file size - 8 for an empty data chunk.
constexpr std::uint32_t riff_size_of_empty_file(const Layout& layout) {
    return layout.header_bytes - 8u;
}

// Samples beyond this would not fit the 32-bit RIFF size field (its limit lowered in tests).
constexpr std::uint64_t max_riff_data_bytes(const Layout& layout, std::uint32_t riff_size_limit) {
    const std::uint32_t empty = riff_size_of_empty_file(layout);
    return riff_size_limit > empty ? riff_size_limit - empty : 0;
}

// An RF64 file's data is bounded by the disk alone; this keeps the arithmetic far from overflow.
constexpr std::uint64_t kRf64MaxDataBytes = std::uint64_t{1} << 62;

void put_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Stores `count` values in the encoding's bytes: float bit for bit, 16-bit through to_pcm16.
void encode(std::uint8_t* to, const float* values, std::size_t count, OutputEncoding encoding) {
    if (encoding == OutputEncoding::Float32) {
        std::memcpy(to, values, count * sizeof(float));
        return;
    }
    for (std::size_t i = 0; i < count; ++i, to += 2) {
        put_u16(to, static_cast<std::uint16_t>(to_pcm16(values[i])));
    }
}

// A failed system call: the text handed to callers, and the system's description alone.
struct Failure {
    std::string text;
    std::string reason;
};

Failure failure_of(int error_number) {
    return {os_error_text(error_number), os_error_description(error_number)};
}

// Writes all of `size` bytes at the file position (or at `offset` when given), retrying after
// interruptions; `done` tells how many reached the file, also when it fails.
std::optional<Failure> write_fully(int fd, const std::uint8_t* data, std::size_t size,
                                   std::size_t& done,
                                   std::optional<std::int64_t> offset = std::nullopt) {
    done = 0;
    while (done < size) {
        const std::int64_t n = offset
                                   ? platform::write_at(fd, data + done, size - done,
                                                        *offset + static_cast<std::int64_t>(done))
                                   : ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return Failure{kWriteZero, kWriteZero};
        } else if (errno != EINTR) {
            return failure_of(errno);
        }
    }
    return std::nullopt;
}

}  // namespace

bool rf64_room_needed(WavFormat format, std::optional<std::uint64_t> frames,
                      std::uint32_t riff_size_limit) {
    if (!frames) return true;
    const Layout layout = layout_of(format);
    const std::uint64_t frame_bytes = std::uint64_t{layout.sample_bytes} * format.channels;
    // Past this many frames the product alone passes any 32-bit limit.
    if (*frames > std::numeric_limits<std::uint32_t>::max()) return true;
    return layout.header_bytes + *frames * frame_bytes > riff_size_limit;
}

WavHeader wav_header(WavFormat f, std::uint64_t data_bytes, WavContainer container) {
    const bool reserved = container != WavContainer::Riff;
    const bool rf64 = container == WavContainer::Rf64;
    const Layout layout = layout_of(f, reserved);
    WavHeader header;
    header.size = layout.header_bytes;
    std::uint8_t* base = header.storage.data();
    const std::uint64_t riff_size = riff_size_of_empty_file(layout) + data_bytes;
    const std::uint64_t frame_bytes = std::uint64_t{layout.sample_bytes} * f.channels;
    std::memcpy(base + 0, rf64 ? "RF64" : "RIFF", 4);
    put_u32(base + kRiffSizeOffset, rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(riff_size));
    std::memcpy(base + 8, "WAVE", 4);
    if (reserved) {
        std::uint8_t* chunk = base + 12;
        std::memcpy(chunk, rf64 ? "ds64" : "JUNK", 4);
        put_u32(chunk + 4, kDs64ChunkBytes - 8);
        if (rf64) {
            put_u64(chunk + 8, riff_size);
            put_u64(chunk + 16, data_bytes);
            put_u64(chunk + 24, data_bytes / frame_bytes);
            put_u32(chunk + 32, 0);  // no table of other chunks' sizes
        }                            // JUNK: its payload stays zero
    }
    // The fmt chunk and the data chunk's header, after the reserved room if any.
    std::uint8_t* p = base + (reserved ? kDs64ChunkBytes : 0);
    std::memcpy(p + 12, "fmt ", 4);
    put_u32(p + 16, layout.fmt_chunk_bytes);
    put_u16(p + 20, layout.format_tag);
    put_u16(p + 22, f.channels);
    put_u32(p + 24, f.sample_rate);
    put_u32(p + 28, f.sample_rate * f.channels * layout.sample_bytes);
    put_u16(p + 32, static_cast<std::uint16_t>(f.channels * layout.sample_bytes));
    const auto bits = static_cast<std::uint16_t>(layout.sample_bytes * 8);
    put_u16(p + 34, bits);
    std::uint8_t* data_chunk = p + 36;
    if (f.encoding == OutputEncoding::Float32) {
        put_u16(p + 36, 22);    // size of the extension
        put_u16(p + 38, bits);  // valid bits per sample
        put_u32(p + 40, channel_mask(f));
        std::memcpy(p + 44, kIeeeFloatGuid.data(), kIeeeFloatGuid.size());
        data_chunk = p + 60;
    }
    if (has_fact(f)) {
        std::memcpy(data_chunk, "fact", 4);
        put_u32(data_chunk + 4, 4);
        const std::uint64_t frames = data_bytes / frame_bytes;
        put_u32(data_chunk + 8,
                rf64 || frames > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(frames));
        data_chunk += kFactChunkBytes;
    }
    std::memcpy(data_chunk, "data", 4);
    put_u32(base + data_size_offset(layout),
            rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(data_bytes));
    return header;
}

struct WavWriter::State {
    int fd = -1;
    WavFormat format;
    Layout layout{};
    // Bytes of one sample of every channel.
    std::uint16_t frame_bytes = 4;
    // Set once samples come as whole frames (write_frames, and always on a 16-bit file): then the
    // sizes describe whole frames only, and the buffer holds whole frames.
    bool whole_frames = false;
    // What the sizes count in: a sample, or a frame when written as frames.
    std::uint16_t unit_bytes() const { return whole_frames ? frame_bytes : layout.sample_bytes; }
    bool finalized = false;
    // The room for RF64 is in the header; `riff_size_limit` is where the file turns into RF64
    // (with the room) or stops taking samples (without it).
    bool reserved = false;
    std::uint32_t riff_size_limit = kRiffSizeLimit;
    // The header as it stands on the file, sizes included.
    WavHeader header;
    // Data bytes the size fields on the file describe.
    std::uint64_t described_data_bytes = 0;
    // Bytes of the sequential stream (header, then samples) that reached the file.
    std::uint64_t stream_bytes_out = 0;
    // Bytes waiting in the buffer (while the writer's fast-path window is open, the window's
    // start is the authority).
    std::size_t buffered = 0;
    // Samples still to be refused without a system call after a failed write.
    std::size_t refusals_left = 0;
    // Text of the latest failure, returned for each sample refused without a retry.
    std::string last_error;
    std::optional<std::string> first_failure;
    std::array<std::uint8_t, kWavBufferBytes> buffer;

    ~State() {
        if (fd >= 0) ::close(fd);
    }

    // Records a failure and returns its text.
    std::string note(Failure failure) {
        if (!first_failure) first_failure = std::move(failure.reason);
        last_error = failure.text;
        return std::move(failure.text);
    }

    // Room for the buffer before it is written out. Sample by sample, up to the next block
    // boundary of the file, so that the file keeps growing in whole 8192-byte blocks. As frames, a
    // block boundary could fall inside a frame, so the buffer is written out whenever it cannot
    // take another whole frame instead.
    std::size_t block_room() const {
        if (!whole_frames) return kWavBufferBytes - stream_bytes_out % kWavBufferBytes;
        return kWavBufferBytes - kWavBufferBytes % frame_bytes;
    }

    // Writes the whole buffer out, then brings the header's sizes up to date. Bytes that reached
    // the file leave the buffer even when a later write fails; the rest stays for the next
    // attempt. A failure to update the sizes leaves the older, smaller ones, which still describe
    // samples that are on the file; finalisation tries again.
    std::optional<Failure> flush() {
        std::size_t done = 0;
        auto failure = write_fully(fd, buffer.data(), buffered, done);
        stream_bytes_out += done;
        std::memmove(buffer.data(), buffer.data() + done, buffered - done);
        buffered -= done;
        if (data_bytes_on_file() != described_data_bytes) (void)write_sizes();
        return failure;
    }

    // Sample bytes accepted so far, whether or not they reached the file.
    std::uint64_t accepted_data_bytes() const {
        return stream_bytes_out + buffered - layout.header_bytes;
    }

    std::uint64_t data_bytes_on_file() const {
        if (stream_bytes_out <= layout.header_bytes) return 0;
        std::uint64_t bytes = stream_bytes_out - layout.header_bytes;
        bytes -= bytes % unit_bytes();
        return bytes;
    }

    // Sample bytes the file may hold at most.
    std::uint64_t max_data_bytes() const {
        return reserved ? kRf64MaxDataBytes : max_riff_data_bytes(layout, riff_size_limit);
    }

    // The container that describes `data` bytes: RF64 once past the RIFF size limit.
    WavContainer container_for(std::uint64_t data) const {
        if (!reserved) return WavContainer::Riff;
        return data > max_riff_data_bytes(layout, riff_size_limit) ? WavContainer::Rf64
                                                                   : WavContainer::RiffWithJunk;
    }

    // Writes the RIFF size (offset 4) and the data size (the header's last field) for the samples
    // on the file, in one call that rewrites the header bytes between them unchanged. The file
    // position stays where the samples go on. A file with the room for RF64 is rewritten from
    // offset 0, so that the turn into RF64 ("RF64", ds64) is the same single write.
    std::optional<Failure> write_sizes() {
        const std::uint64_t data = data_bytes_on_file();
        header = wav_header(format, data, container_for(data));
        const std::size_t from = reserved ? 0 : kRiffSizeOffset;
        const std::size_t to = layout.header_bytes;
        std::size_t done = 0;
        auto failure = write_fully(fd, header.storage.data() + from, to - from, done,
                                   static_cast<std::int64_t>(from));
        if (!failure) described_data_bytes = data;
        return failure;
    }
};

WavWriter::WavWriter(std::unique_ptr<State> state)
    : state_(std::move(state)), float32_(state_->format.encoding == OutputEncoding::Float32) {
    open_window();
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : state_(std::move(other.state_)),
      float32_(other.float32_),
      window_next_(std::exchange(other.window_next_, nullptr)),
      window_end_(std::exchange(other.window_end_, nullptr)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
    if (this != &other) {
        if (state_ && !state_->finalized) (void)finalize();
        state_ = std::move(other.state_);
        float32_ = other.float32_;
        window_next_ = std::exchange(other.window_next_, nullptr);
        window_end_ = std::exchange(other.window_end_, nullptr);
    }
    return *this;
}

WavWriter::~WavWriter() {
    if (state_ && !state_->finalized) (void)finalize();
}

void WavWriter::open_window() {
    if (!state_ || state_->finalized) {
        window_next_ = window_end_ = nullptr;
        return;
    }
    State& s = *state_;
    const std::uint64_t most = s.max_data_bytes();
    const std::uint64_t accepted = s.accepted_data_bytes();
    const std::uint64_t room_left = accepted >= most ? 0 : most - accepted;
    const std::uint64_t room = room_left - room_left % s.unit_bytes();
    std::uint8_t* base = s.buffer.data();
    window_next_ = base + s.buffered;
    window_end_ =
        base + static_cast<std::size_t>(std::min<std::uint64_t>(s.block_room(), s.buffered + room));
}

void WavWriter::close_window() {
    if (state_ && window_next_) {
        state_->buffered = static_cast<std::size_t>(window_next_ - state_->buffer.data());
    }
}

std::expected<WavWriter, std::string> WavWriter::create(const std::string& path, WavFormat format,
                                                        platform::CreateMode mode,
                                                        WavFileOptions options) {
    if (format.channels == 0 || format.channels > kMaxChannels) {
        return std::unexpected("unsupported WAV channel count: " + std::to_string(format.channels));
    }
    if (format.encoding == OutputEncoding::Pcm24) {
        return std::unexpected("a WAV file holds f32 or s16 samples");
    }
    auto state = std::make_unique<State>();
    state->format = format;
    state->reserved = options.reserve_rf64;
    state->riff_size_limit = options.riff_size_limit;
    state->layout = layout_of(format, options.reserve_rf64);
    state->frame_bytes = static_cast<std::uint16_t>(state->layout.sample_bytes * format.channels);
    state->whole_frames = format.encoding == OutputEncoding::Pcm16;
    state->fd = platform::create_binary_file(path, mode);
    if (state->fd < 0) return std::unexpected(os_error_text(errno));
    state->header = wav_header(format, 0, state->container_for(0));
    std::size_t done = 0;
    if (auto failure =
            write_fully(state->fd, state->header.storage.data(), state->header.size, done)) {
        // A file without its whole header is no WAV file; remove it unless it is something else
        // than a plain file (a device, say).
        struct stat st {};
        if (::fstat(state->fd, &st) == 0 && S_ISREG(st.st_mode)) {
            (void)platform::remove_file(path);
        }
        return std::unexpected(std::move(failure->text));
    }
    state->stream_bytes_out = state->header.size;
    return WavWriter(std::move(state));
}

std::expected<void, std::string> WavWriter::write_frames(std::span<const float> interleaved) {
    const std::size_t channels = state_->format.channels;
    const std::size_t frame_bytes = state_->frame_bytes;
    if (!state_->whole_frames) {
        close_window();
        state_->whole_frames = true;
        open_window();
    }
    std::expected<void, std::string> first;
    std::size_t at = 0;
    while (at + channels <= interleaved.size()) {
        // As many whole frames as the buffer's free window takes, in one pass.
        const std::size_t room = static_cast<std::size_t>(window_end_ - window_next_) / frame_bytes;
        const std::size_t frames = std::min(room, (interleaved.size() - at) / channels);
        if (frames > 0) [[likely]] {
            encode(window_next_, interleaved.data() + at, frames * channels,
                   state_->format.encoding);
            window_next_ += frames * frame_bytes;
            at += frames * channels;
            continue;
        }
        auto written = write_slow(interleaved.data() + at, channels);
        if (!written && first) first = std::move(written);
        at += channels;
    }
    return first;
}

std::expected<void, std::string> WavWriter::write_slow(const float* values, std::size_t count) {
    close_window();
    State& s = *state_;
    if (s.finalized) return std::unexpected("WAV writer already finalized");
    const std::size_t n = count * s.layout.sample_bytes;
    std::expected<void, std::string> result;
    if (s.refusals_left > 0) {
        s.refusals_left -= std::min(s.refusals_left, count);
        result = std::unexpected(s.last_error);
    } else if (s.accepted_data_bytes() + n > s.max_data_bytes()) {
        const std::string full = "WAV data chunk is full: its size field is 32 bits";
        result = std::unexpected(s.note({full, full}));
    } else if (auto failure = s.buffered + n > s.block_room() ? s.flush() : std::nullopt) {
        s.refusals_left = kWavBufferBytes / s.layout.sample_bytes;
        result = std::unexpected(s.note(std::move(*failure)));
    } else {
        encode(s.buffer.data() + s.buffered, values, count, s.format.encoding);
        s.buffered += n;
    }
    open_window();
    return result;
}

std::expected<void, std::string> WavWriter::finalize() {
    close_window();
    window_next_ = window_end_ = nullptr;
    State& s = *state_;
    if (s.finalized) return std::unexpected("WAV writer already finalized");
    s.finalized = true;
    std::optional<std::string> first_error;
    const auto note = [&](std::optional<Failure> failure) {
        if (!failure) return;
        std::string text = s.note(std::move(*failure));
        if (!first_error) first_error = std::move(text);
    };

    // Whatever cannot be written out now never will be: drop it so it is not described.
    note(s.flush());
    s.buffered = 0;
    // flush() updates the sizes when it can; a failure there is retried and reported here.
    if (s.described_data_bytes != s.data_bytes_on_file()) note(s.write_sizes());
    const std::uint64_t data = s.data_bytes_on_file();
    if ((data / s.layout.sample_bytes) % s.format.channels != 0) {
        note(Failure{kUnfinishedFrame, kUnfinishedFrame});
    }

    ::close(s.fd);
    s.fd = -1;
    if (first_error) return std::unexpected(std::move(*first_error));
    return {};
}

std::uint64_t WavWriter::data_bytes_on_file() const {
    return state_->data_bytes_on_file();
}

std::uint64_t WavWriter::frames_on_file() const {
    return state_->data_bytes_on_file() / state_->frame_bytes;
}

const std::optional<std::string>& WavWriter::first_failure() const {
    return state_->first_failure;
}

}  // namespace capture::mixer
