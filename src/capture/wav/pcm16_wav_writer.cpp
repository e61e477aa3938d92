#include "capture/wav/pcm16_wav_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "capture/wav/os_error.hpp"
#include "capture/dsp/pcm16.hpp"
#include "platform/file_io.hpp"

namespace capture::mixer {
namespace {

constexpr std::size_t kBufferBytes = 8192;
constexpr std::uint32_t kRiffSizeOffset = 4;
constexpr std::uint32_t kDataSizeOffset = 40;
// Samples beyond this would not fit the 32-bit RIFF size field.
constexpr std::uint64_t kMaxDataBytes =
    std::numeric_limits<std::uint32_t>::max() - (kPcm16HeaderBytes - 8);

void put_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A failed write: the text handed to callers, and the system's description alone.
struct Failure {
    std::string text;
    std::string reason;
};

Failure os_failure(int error_number) {
    return {os_error_text(error_number), os_error_description(error_number)};
}

// Writes all of `bytes` at `offset` (or at the file position when offset is negative), retrying
// after interruptions. Returns the bytes written and the failure that stopped it, if any.
std::pair<std::size_t, std::optional<Failure>> write_all(int fd, const std::uint8_t* bytes,
                                                         std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t n = offset < 0
                                   ? ::write(fd, bytes + done, size - done)
                                   : platform::write_at(fd, bytes + done, size - done,
                                                        offset + static_cast<std::int64_t>(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return {done, Failure{"failed to write whole buffer", "failed to write whole buffer"}};
        } else if (errno != EINTR) {
            return {done, os_failure(errno)};
        }
    }
    return {done, std::nullopt};
}

}  // namespace

std::array<std::uint8_t, kPcm16HeaderBytes> pcm16_header(std::uint32_t sample_rate,
                                                         std::uint16_t channels,
                                                         std::uint32_t data_bytes) {
    std::array<std::uint8_t, kPcm16HeaderBytes> h{};
    std::uint8_t* p = h.data();
    std::memcpy(p + 0, "RIFF", 4);
    put_u32(p + kRiffSizeOffset, static_cast<std::uint32_t>(kPcm16HeaderBytes - 8) + data_bytes);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put_u32(p + 16, 16);
    put_u16(p + 20, 1);  // WAVE_FORMAT_PCM
    put_u16(p + 22, channels);
    put_u32(p + 24, sample_rate);
    put_u32(p + 28, sample_rate * channels * 2);
    put_u16(p + 32, static_cast<std::uint16_t>(channels * 2));
    put_u16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put_u32(p + kDataSizeOffset, data_bytes);
    return h;
}

struct Pcm16WavWriter::State {
    int fd = -1;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 1;
    bool finalized = false;
    std::uint64_t data_on_file = 0;  // sample bytes that reached the file
    std::size_t buffered = 0;
    std::array<std::uint8_t, kBufferBytes> buffer{};
    // Samples still to be refused without a system call after a failed write-out.
    std::size_t refusals_left = 0;
    // Text of the failure that started the refusals, returned for each sample refused.
    std::string refusal_text;
    std::optional<std::string> first_failure;

    ~State() {
        if (fd >= 0) ::close(fd);
    }

    // Bytes of whole frames (a sample of every channel) on the file.
    std::uint32_t whole_data_bytes() const {
        const std::uint64_t frame = 2u * channels;
        return static_cast<std::uint32_t>(data_on_file - data_on_file % frame);
    }

    // Keeps the system's description of the first failure; returns the caller's text.
    std::optional<std::string> note(std::optional<Failure> failure) {
        if (!failure) return std::nullopt;
        if (!first_failure) first_failure = std::move(failure->reason);
        return std::move(failure->text);
    }

    // Writes the buffer out, then the sizes for what reached the file.
    std::optional<std::string> flush() {
        auto [done, error] = write_all(fd, buffer.data(), buffered, -1);
        data_on_file += done;
        std::memmove(buffer.data(), buffer.data() + done, buffered - done);
        buffered -= done;
        auto sizes = write_sizes();
        auto text = note(std::move(error));
        auto sizes_text = note(std::move(sizes));
        return text ? text : sizes_text;
    }

    std::optional<Failure> write_sizes() {
        const std::uint32_t data = whole_data_bytes();
        std::uint8_t field[4];
        put_u32(field, static_cast<std::uint32_t>(kPcm16HeaderBytes - 8) + data);
        auto riff = write_all(fd, field, 4, kRiffSizeOffset).second;
        put_u32(field, data);
        auto size = write_all(fd, field, 4, kDataSizeOffset).second;
        return riff ? riff : size;
    }
};

Pcm16WavWriter::Pcm16WavWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
Pcm16WavWriter::Pcm16WavWriter(Pcm16WavWriter&&) noexcept = default;

Pcm16WavWriter& Pcm16WavWriter::operator=(Pcm16WavWriter&& other) noexcept {
    if (this != &other) {
        if (state_ && !state_->finalized) (void)finalize();
        state_ = std::move(other.state_);
    }
    return *this;
}

Pcm16WavWriter::~Pcm16WavWriter() {
    if (state_ && !state_->finalized) (void)finalize();
}

std::expected<Pcm16WavWriter, std::string> Pcm16WavWriter::create(const std::string& path,
                                                                  std::uint32_t sample_rate,
                                                                  std::uint16_t channels) {
    if (channels == 0) return std::unexpected(std::string("unsupported WAV channel count: 0"));
    auto state = std::make_unique<State>();
    state->sample_rate = sample_rate;
    state->channels = channels;
    state->fd = platform::create_binary_file(path);
    if (state->fd < 0) return std::unexpected(os_error_text(errno));
    const auto header = pcm16_header(sample_rate, channels, 0);
    if (auto error = write_all(state->fd, header.data(), header.size(), -1).second) {
        return std::unexpected(std::move(error->text));
    }
    return Pcm16WavWriter(std::move(state));
}

std::expected<void, std::string> Pcm16WavWriter::write(std::span<const float> samples) {
    State& s = *state_;
    if (s.finalized) return std::unexpected(std::string("WAV writer already finalized"));
    std::optional<std::string> first_error;
    // Frame by frame, so that a refusal never shifts the channels.
    const std::size_t channels = s.channels;
    const std::size_t frame_bytes = 2 * channels;
    for (std::size_t at = 0; at + channels <= samples.size(); at += channels) {
        if (s.data_on_file + s.buffered + frame_bytes > kMaxDataBytes) {
            if (!first_error) first_error = "WAV data chunk is full: its size field is 32 bits";
            break;
        }
        if (s.refusals_left > 0) {
            s.refusals_left -= std::min(s.refusals_left, channels);
            if (!first_error) first_error = s.refusal_text;
            continue;
        }
        if (s.buffered + frame_bytes > s.buffer.size()) {
            if (auto error = s.flush()) {
                if (!first_error) first_error = *error;
                if (s.buffered + frame_bytes > s.buffer.size()) {
                    // Refused: no room. A failing file usually keeps failing, so the next
                    // buffer's worth is refused without asking the system again.
                    s.refusals_left = kBufferBytes / 2;
                    s.refusal_text = std::move(*error);
                    continue;
                }
            }
        }
        for (std::size_t c = 0; c < channels; ++c) {
            const auto value = static_cast<std::uint16_t>(to_pcm16(samples[at + c]));
            put_u16(s.buffer.data() + s.buffered, value);
            s.buffered += 2;
        }
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    return {};
}

std::expected<void, std::string> Pcm16WavWriter::finalize() {
    State& s = *state_;
    if (s.finalized) return std::unexpected(std::string("WAV writer already finalized"));
    s.finalized = true;
    auto error = s.flush();
    s.buffered = 0;
    if ((s.whole_data_bytes() / 2) % s.channels != 0 && !error) {
        error = "the number of samples written is not a multiple of the number of channels";
    }
    ::close(s.fd);
    s.fd = -1;
    if (error) return std::unexpected(std::move(*error));
    return {};
}

std::uint32_t Pcm16WavWriter::data_bytes_on_file() const {
    return state_->whole_data_bytes();
}

const std::optional<std::string>& Pcm16WavWriter::first_failure() const {
    return state_->first_failure;
}

}  // namespace capture::mixer
