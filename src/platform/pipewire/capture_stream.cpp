#include "platform/pipewire/capture_stream.hpp"

#include <spa/param/audio/format-utils.h>

#include <array>
#include <chrono>
#include <utility>

#include "platform/pipewire/portable/placement.hpp"

namespace capture::platform::pipewire {

std::size_t spa_sample_bytes(std::uint32_t spa_format) noexcept {
    switch (spa_format) {
        case SPA_AUDIO_FORMAT_S8:
        case SPA_AUDIO_FORMAT_U8:
            return 1;
        case SPA_AUDIO_FORMAT_S16_LE:
        case SPA_AUDIO_FORMAT_S16_BE:
        case SPA_AUDIO_FORMAT_U16_LE:
        case SPA_AUDIO_FORMAT_U16_BE:
            return 2;
        case SPA_AUDIO_FORMAT_S24_LE:
        case SPA_AUDIO_FORMAT_S24_BE:
            return 3;
        case SPA_AUDIO_FORMAT_S32_LE:
        case SPA_AUDIO_FORMAT_S32_BE:
        case SPA_AUDIO_FORMAT_U32_LE:
        case SPA_AUDIO_FORMAT_U32_BE:
        case SPA_AUDIO_FORMAT_F32_LE:
        case SPA_AUDIO_FORMAT_F32_BE:
            return 4;
        case SPA_AUDIO_FORMAT_F64_LE:
        case SPA_AUDIO_FORMAT_F64_BE:
            return 8;
        default:
            return 0;
    }
}

CaptureStream::CaptureStream(std::shared_ptr<Core> core, CaptureStreamSetup setup)
    : core_(std::move(core)), setup_(std::move(setup)) {
    frame_bytes_ = spa_sample_bytes(setup_.format.format) * setup_.format.channels;
}

std::expected<std::unique_ptr<CaptureStream>, std::string> CaptureStream::open(
    std::shared_ptr<Core> core, CaptureStreamSetup setup) {
    std::unique_ptr<CaptureStream> self(new CaptureStream(std::move(core), std::move(setup)));
    if (self->frame_bytes_ == 0) return std::unexpected(std::string("unsupported sample format"));
    Core& conn = *self->core_;
    LoopLock lock(conn);
    if (conn.lost()) return std::unexpected(std::string("Connection terminated"));

    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_APP_NAME, "capture",
        PW_KEY_NODE_NAME, "capture", PW_KEY_MEDIA_NAME, self->setup_.stream_name,
        // As the pulse backend's DONT_MOVE: a device that goes away fails the stream rather
        // than having it record another one unasked.
        PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    pw_properties_set(props, PW_KEY_TARGET_OBJECT, self->setup_.target.c_str());
    if (self->setup_.monitor_sink) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    // pw-record's latency: the graph takes the smallest any node asks for (at most its largest
    // period), so this costs other applications nothing, while asking for less would shrink the
    // graph's period for every one of them, and each period is a wake-up of the server and of
    // this data thread (see docs/platforms/pipewire.md).
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "4800/%u", 48000U);

    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &CaptureStream::on_state;
        e.process = &CaptureStream::on_process;
        return e;
    }();
    self->stream_ = pw_stream_new(conn.core(), self->setup_.stream_name, props);
    if (self->stream_ == nullptr) return std::unexpected(error_text(errno));
    pw_stream_add_listener(self->stream_, &self->listener_, &events, self.get());

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {
        spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &self->setup_.format)};
    auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (self->setup_.start_inactive)
        flags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_INACTIVE);
    const int res =
        pw_stream_connect(self->stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
    if (res < 0) return std::unexpected(error_text(res));
    CaptureStream* raw = self.get();
    const bool settled = conn.wait_for([raw, &conn] {
        return conn.lost() || raw->state_ == PW_STREAM_STATE_PAUSED ||
               raw->state_ == PW_STREAM_STATE_STREAMING || raw->state_ == PW_STREAM_STATE_ERROR;
    });
    if (!settled) return std::unexpected(std::string("Timeout"));
    if (conn.lost()) return std::unexpected(std::string("Connection terminated"));
    if (self->state_ == PW_STREAM_STATE_ERROR) {
        return std::unexpected(self->error_.empty() ? std::string("stream error") : self->error_);
    }
    self->ready_ = true;
    // Its node leaving the registry fails the stream at once, as PulseAudio kills a stream whose
    // device goes: the session manager's answer (a new default, then taking this stream down)
    // would otherwise reach its follower first, as a change of default.
    self->node_watch_ = conn.add_node_watch(self->setup_.target, [raw] { raw->fail(nullptr); });
    return self;
}

CaptureStream::~CaptureStream() {
    if (stream_ != nullptr) {
        LoopLock lock(*core_);
        if (node_watch_) core_->remove_node_watch(*node_watch_);
        spa_hook_remove(&listener_);
        // Once destroyed under the lock, neither the loop's callbacks nor the data thread's
        // process run again (destroying stops the data thread's use of it first).
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    setup_.on_frames = nullptr;
    setup_.on_failure = nullptr;
}

std::expected<void, std::string> CaptureStream::activate() {
    LoopLock lock(*core_);
    if (core_->lost()) return std::unexpected(std::string("Connection terminated"));
    if (stream_ == nullptr || state_ == PW_STREAM_STATE_ERROR)
        return std::unexpected(error_.empty() ? std::string("stream error") : error_);
    const int res = pw_stream_set_active(stream_, true);
    if (res < 0) return std::unexpected(error_text(res));
    return {};
}

void CaptureStream::fail(const char* error) {
    if (!ready_ || failure_reported_) return;
    failure_reported_ = true;
    const bool gone = core_->lost();
    if (setup_.on_failure) {
        setup_.on_failure(!gone, gone ? std::string("Connection terminated")
                                      : std::string(error != nullptr ? error : "removed"));
    }
}

void CaptureStream::on_state(void* raw, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<CaptureStream*>(raw);
    self->state_ = state;
    if (state == PW_STREAM_STATE_ERROR && error != nullptr) self->error_ = error;
    // Failed, or taken down by the session manager (its node left the graph): a stream that
    // may not move has nothing left to record.
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) self->fail(error);
    self->core_->wake_waiters();
}

void CaptureStream::on_process(void* raw) {
    auto* self = static_cast<CaptureStream*>(raw);
    // A stream's first cycle reports the time of the cycle before it (its graph position says
    // one cycle passed before the second, its `now` two), which placed the first buffer a whole
    // cycle early and put a false gap into the track once the warm-up was over. Its buffers wait
    // in the queue for the second cycle, whose report places them back from its newest.
    if (!self->cycled_) {
        self->cycled_ = true;
        return;
    }
    // Every buffer the stream holds goes out this cycle: one left queued would go out a cycle
    // later, stamped with that later cycle's time, and the track would look a cycle late from
    // there on (a false gap). The newest buffer ends at the report's instant, each older one
    // that many frames before the next.
    constexpr std::size_t kMaxBuffers = 16;
    std::array<pw_buffer*, kMaxBuffers> buffers{};
    std::array<std::span<const std::byte>, kMaxBuffers> spans{};
    std::size_t count = 0;
    std::uint64_t later_frames = 0;
    while (count < kMaxBuffers) {
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
        if (buffer == nullptr) break;
        spa_buffer* spa = buffer->buffer;
        std::span<const std::byte> frames;
        if (spa->n_datas > 0 && spa->datas[0].data != nullptr && spa->datas[0].chunk != nullptr) {
            const spa_data& data = spa->datas[0];
            const std::uint32_t offset = SPA_MIN(data.chunk->offset, data.maxsize);
            std::uint32_t size = SPA_MIN(data.chunk->size, data.maxsize - offset);
            size -= static_cast<std::uint32_t>(size % self->frame_bytes_);
            frames = std::span(static_cast<const std::byte*>(data.data) + offset, size);
        }
        buffers[count] = buffer;
        spans[count] = frames;
        later_frames += frames.size() / self->frame_bytes_;
        ++count;
    }
    if (count == 0) return;
    pw_time time{};
    StreamTime view;
    if (pw_stream_get_time_n(self->stream_, &time, sizeof time) == 0) {
        view = StreamTime{time.now, time.rate.num, time.rate.denom, time.delay, time.buffered};
    }
    const double rate = self->setup_.format.rate;
    for (std::size_t i = 0; i < count; ++i) {
        later_frames -= spans[i].size() / self->frame_bytes_;
        DeliveryTimeInfo timing = placement_of(view, self->setup_.format.rate);
        if (timing.on_server_clock && later_frames > 0) {
            timing.latency += std::chrono::nanoseconds(
                static_cast<std::int64_t>(static_cast<double>(later_frames) * 1e9 / rate));
        }
        self->setup_.on_frames(spans[i], timing);
        pw_stream_queue_buffer(self->stream_, buffers[i]);
    }
}

}  // namespace capture::platform::pipewire
