#include "platform/pulse/record_stream.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/pulse/server_queries.hpp"

namespace capture::platform::pulse {

namespace {

// Staging room for chunks that cannot pass straight through: far more than one fragment, so a
// chunk is normally handed on in one piece.
constexpr std::size_t kStagingFrames = 8192;

// Deliveries that wait for the server's answer before they go out without it: a server that stops
// answering costs the precision, not the audio.
constexpr unsigned kUnansweredReads = 8;

// A system-clock instant (what the server's timing answer carries) on the steady clock.
std::chrono::steady_clock::time_point steady_of(const timeval& system) noexcept {
    const auto system_now = std::chrono::system_clock::now();
    const auto steady_now = std::chrono::steady_clock::now();
    const auto then = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(system.tv_sec) + std::chrono::microseconds(system.tv_usec)));
    return steady_now -
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(system_now - then);
}

FrameAssembler::Layout layout_of(const pa_sample_spec& sample_spec) {
    return FrameAssembler::Layout{pa_frame_size(&sample_spec), pa_sample_size(&sample_spec),
                                  is_foreign_endian(sample_spec.format)};
}

}  // namespace

bool is_foreign_endian(pa_sample_format_t format) noexcept {
    return pa_sample_format_is_ne(format) == 0;
}

RecordStream::RecordStream(std::shared_ptr<Connection> connection, RecordStreamSetup setup)
    : connection_(std::move(connection)),
      setup_(std::move(setup)),
      assembler_(layout_of(setup_.sample_spec), kStagingFrames),
      clock_line_(static_cast<double>(setup_.sample_spec.rate)) {}

std::expected<std::unique_ptr<RecordStream>, int> RecordStream::open(
    std::shared_ptr<Connection> connection, RecordStreamSetup setup) {
    if (!pa_sample_spec_valid(&setup.sample_spec)) return std::unexpected(PA_ERR_INVALID);
    std::unique_ptr<RecordStream> self(new RecordStream(std::move(connection), std::move(setup)));
    Connection& conn = *self->connection_;
    MainloopLock lock(conn);
    // PipeWire hands fragments out at its graph's cycle ends, which its own clock sees through;
    // PulseAudio's arrivals are even enough as they are. The answers place the stream only when
    // each delivery is asked about the moment it arrives: the loop stops gathering for it.
    pa_mainloop_api* api = conn.loop().api();
    if (auto defaults = query_server_defaults(conn); defaults && defaults->pipewire) {
        self->server_clock_ = true;
        self->prompt_held_ = true;
        conn.loop().want_prompt(true);
        self->ask_timing_ = api->defer_new(api, &RecordStream::on_ask_timing, self.get());
        if (self->ask_timing_ == nullptr) return std::unexpected(PA_ERR_INTERNAL);
        api->defer_enable(self->ask_timing_, 0);
    }
    self->read_later_ = api->defer_new(api, &RecordStream::on_read_later, self.get());
    if (self->read_later_ == nullptr) return std::unexpected(PA_ERR_INTERNAL);
    api->defer_enable(self->read_later_, 0);

    self->stream_ = pa_stream_new(conn.context(), self->setup_.stream_name,
                                  &self->setup_.sample_spec, self->setup_.channel_map);
    if (self->stream_ == nullptr) {
        // An allocation failure leaves the context's error code as it was (often PA_OK).
        const int error = conn.last_error();
        return std::unexpected(error != PA_OK ? error : PA_ERR_INTERNAL);
    }
    pa_stream_set_state_callback(self->stream_, &RecordStream::on_state, self.get());
    pa_stream_set_read_callback(self->stream_, &RecordStream::on_read, self.get());

    pa_buffer_attr attr;
    // The server's largest buffer (seconds on both servers): a late main loop costs latency, not
    // data.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize =
        static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &self->setup_.sample_spec));
    // DONT_MOVE: when the device goes away the stream fails instead of silently recording
    // another device.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (self->setup_.start_corked) {
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    }
    if (pa_stream_connect_record(self->stream_, self->setup_.device.c_str(), &attr, flags) < 0) {
        const int error = conn.last_error();
        self->release_locked();
        return std::unexpected(error);
    }
    pa_stream* stream = self->stream_;
    const bool settled = conn.wait_for([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
        const int error = !settled ? PA_ERR_TIMEOUT : conn.last_error();
        self->release_locked();
        return std::unexpected(error != PA_OK ? error : PA_ERR_UNKNOWN);
    }
    self->ready_ = true;
    return self;
}

RecordStream::~RecordStream() {
    {
        MainloopLock lock(*connection_);
        release_locked();
    }
    // The main loop can no longer reach this object; the callbacks' state goes now.
    setup_.on_frames = nullptr;
    setup_.on_failure = nullptr;
}

void RecordStream::release_locked() noexcept {
    if (prompt_held_) {
        prompt_held_ = false;
        connection_->loop().want_prompt(false);
    }
    pa_mainloop_api* api = connection_->loop().api();
    for (pa_defer_event** event : {&ask_timing_, &read_later_}) {
        if (*event == nullptr) continue;
        api->defer_free(*event);
        *event = nullptr;
    }
    if (timing_query_ != nullptr) {
        pa_operation_cancel(timing_query_);
        pa_operation_unref(timing_query_);
        timing_query_ = nullptr;
    }
    if (held_back_query_ != nullptr) {
        pa_operation_cancel(held_back_query_);
        pa_operation_unref(held_back_query_);
        held_back_query_ = nullptr;
    }
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

std::expected<void, int> RecordStream::uncork() {
    Connection& conn = *connection_;
    MainloopLock lock(conn);
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        const int error = conn.last_error();
        return std::unexpected(error != PA_OK ? error : PA_ERR_BADSTATE);
    }
    struct Outcome {
        bool answered = false;
        bool success = false;
    } outcome;
    auto on_done = [](pa_stream*, int success, void* out) {
        auto* result = static_cast<Outcome*>(out);
        result->answered = true;
        result->success = success != 0;
    };
    const bool finished = await_operation(conn, pa_stream_cork(stream_, 0, on_done, &outcome));
    if (finished && outcome.answered && outcome.success) return {};
    if (!finished && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        return std::unexpected(PA_ERR_TIMEOUT);
    }
    const int error = conn.last_error();
    return std::unexpected(error != PA_OK ? error : PA_ERR_UNKNOWN);
}

void RecordStream::on_state(pa_stream* stream, void* raw) {
    auto* self = static_cast<RecordStream*>(raw);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // A failure before the stream was ready is the open's error, not a stream error.
    if (self->ready_ && !PA_STREAM_IS_GOOD(state) && !self->failure_reported_) {
        self->failure_reported_ = true;
        const int error = pa_context_errno(pa_stream_get_context(stream));
        if (self->setup_.on_failure)
            self->setup_.on_failure(error != PA_OK ? error : PA_ERR_KILLED);
    }
    self->connection_->wake_waiters();
}

void RecordStream::ask_held_back(pa_stream* stream) noexcept {
    held_back_asked_ = true;
    const std::uint32_t index = pa_stream_get_index(stream);
    if (index == PA_INVALID_INDEX) return;
    held_back_query_ = pa_context_get_source_output_info(pa_stream_get_context(stream), index,
                                                         &RecordStream::on_source_output, this);
}

void RecordStream::on_source_output(pa_context*, const pa_source_output_info* info, int eol,
                                    void* raw) {
    auto* self = static_cast<RecordStream*>(raw);
    if (eol == 0 && info != nullptr) {
        self->held_back_usec_ = info->buffer_usec;
        return;
    }
    if (self->held_back_query_ != nullptr) {
        pa_operation_unref(self->held_back_query_);
        self->held_back_query_ = nullptr;
    }
    // What arrived while the answer was awaited goes out now, stamped with it.
    if (self->stream_ != nullptr)
        self->read_all(self->stream_, pa_stream_readable_size(self->stream_));
}

void RecordStream::on_ask_timing(pa_mainloop_api* api, pa_defer_event* event, void* raw) {
    auto* self = static_cast<RecordStream*>(raw);
    api->defer_enable(event, 0);
    // One question at a time: an answer still out was asked after an earlier delivery, which
    // serves as well.
    if (self->timing_query_ != nullptr || self->stream_ == nullptr) return;
    self->timing_query_ =
        pa_stream_update_timing_info(self->stream_, &RecordStream::on_timing, self);
}

void RecordStream::on_timing(pa_stream* stream, int success, void* raw) {
    auto* self = static_cast<RecordStream*>(raw);
    if (self->timing_query_ != nullptr) {
        pa_operation_unref(self->timing_query_);
        self->timing_query_ = nullptr;
    }
    const pa_timing_info* timing = success != 0 ? pa_stream_get_timing_info(stream) : nullptr;
    if (timing == nullptr || timing->read_index_corrupt != 0 || timing->write_index_corrupt != 0 ||
        timing->write_index < 0) {
        return;
    }
    const auto frame = static_cast<std::int64_t>(pa_frame_size(&self->setup_.sample_spec));
    self->clock_line_.answer(steady_of(timing->timestamp),
                             std::chrono::microseconds(timing->source_usec),
                             static_cast<std::uint64_t>(timing->write_index / frame));
    // The read index counts what this client took out of the stream, and whatever the server
    // skipped of it.
    self->server_shift_ = timing->read_index - static_cast<std::int64_t>(self->consumed_bytes_);
    // What waited for the answer goes out now, stamped by it.
    self->unanswered_reads_ = 0;
    self->read_all(stream, pa_stream_readable_size(stream));
}

void RecordStream::on_read(pa_stream* stream, std::size_t readable, void* raw) {
    auto* self = static_cast<RecordStream*>(raw);
    if (self->server_clock_) {
        self->read_announced_ = std::chrono::steady_clock::now();
        pa_mainloop_api* api = self->connection_->loop().api();
        api->defer_enable(self->ask_timing_, 1);
        // The delivery waits in the stream for the answer, which places it; a server that stops
        // answering has it go out on the last answer's line (or its arrival) instead.
        if (++self->unanswered_reads_ < kUnansweredReads) return;
        self->read_all(stream, readable);
        return;
    }
    // By the first delivery the server's buffer for the stream has filled to what it keeps.
    if (!self->held_back_asked_) self->ask_held_back(stream);
    // Deliveries stamped without it would look later than the rest by what the server holds
    // back, and the first ones place the track: they wait in the stream for the answer.
    if (self->held_back_query_ != nullptr) return;
    // libpulse announces each of the server's chunks on its own, and PulseAudio's come every few
    // milliseconds (2.5 ms on the test server, a third of that for a remapped source): they are
    // read together once the loop has taken in everything that arrived, and go out as one
    // delivery.
    pa_mainloop_api* api = self->connection_->loop().api();
    api->defer_enable(self->read_later_, 1);
}

void RecordStream::on_read_later(pa_mainloop_api* api, pa_defer_event* event, void* raw) {
    auto* self = static_cast<RecordStream*>(raw);
    api->defer_enable(event, 0);
    if (self->stream_ == nullptr || self->held_back_query_ != nullptr) return;
    self->read_all(self->stream_, pa_stream_readable_size(self->stream_));
}

std::chrono::nanoseconds RecordStream::latency_of_end() const noexcept {
    if (!server_clock_ || !clock_line_.answered())
        return std::chrono::microseconds(held_back_usec_);
    const auto frame = static_cast<std::int64_t>(pa_frame_size(&setup_.sample_spec));
    const std::int64_t index = static_cast<std::int64_t>(consumed_bytes_) + server_shift_;
    const auto frames = static_cast<std::uint64_t>(std::max<std::int64_t>(index, 0) / frame);
    const auto now = std::chrono::steady_clock::now();
    // Both the server's line and the arrival (when the frames were there at the latest) can only
    // be late: the earlier of the two is the nearer.
    return std::max(now - clock_line_.reached(frames),
                    std::chrono::nanoseconds(now - read_announced_) + clock_line_.latency());
}

void RecordStream::read_all(pa_stream* stream, std::size_t readable) noexcept {
    if (readable == static_cast<std::size_t>(-1)) return;
    // The receiver reads its own clock for the arrival: the latency counts back from about then,
    // for the frames taken out of the stream so far, which end the run.
    const auto emit = [this](std::span<const std::byte> frames) {
        const DeliveryTimeInfo timing{.latency = latency_of_end(),
                                      .on_server_clock = server_clock_ && clock_line_.answered(),
                                      .arrival = std::nullopt};
        setup_.on_frames(frames, timing);
    };
    // Nothing arrives while this runs, so `readable` bounds the loop and saves the final empty
    // peek.
    while (readable > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        readable -= std::min(readable, bytes);
        if (data == nullptr) {
            // A hole: what came before it goes out on its own.
            assembler_.flush(emit);
            assembler_.discard_partial();
            consumed_bytes_ += bytes;
        } else {
            auto chunk = std::span(static_cast<const std::byte*>(data), bytes);
            while (!chunk.empty()) {
                const std::size_t taken = assembler_.gather(chunk);
                consumed_bytes_ += taken;
                chunk = chunk.subspan(taken);
                if (!chunk.empty()) assembler_.flush(emit);  // the staging room is full
            }
        }
        pa_stream_drop(stream);
    }
    assembler_.flush(emit);
}

}  // namespace capture::platform::pulse
