#pragma once

// A record stream on one device that never follows another device, handing out whole aligned
// frames on the main loop's thread and reporting its failure once.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/delivery_time_info.hpp"
#include "platform/pulse/connection.hpp"
#include "platform/pulse/portable/frame_assembler.hpp"
#include "platform/pulse/portable/server_clock_line.hpp"

namespace capture::platform::pulse {

// Fragment length asked of the server. PipeWire's pulse server sets the whole graph's period
// (quantum) from the smallest fragment any client asks for, at about half of it: 40 ms keeps the
// default 1024 frames at 48 kHz, where shorter fragments would force a smaller quantum on every
// application (and drop monitor data on a busy machine) and longer ones a larger one. A recorder
// needs no less: the mixer works in 20 ms chunks and the levels in 250 ms.
inline constexpr pa_usec_t kFragmentUsec = 40'000;

struct RecordStreamSetup {
    const char* stream_name = "";
    pa_sample_spec sample_spec{};
    const pa_channel_map* channel_map =
        nullptr;         // null: the server's default for the sample format
    std::string device;  // source name
    bool start_corked = false;
    // Main loop's thread, real-time: whole frames of `sample_spec`, aligned, native byte order,
    // with their timing: what the server holds back for the stream, or on PipeWire the server's
    // clock line's account. It runs under the main-loop lock, which other threads take (briefly)
    // to start and stop streams: a knowing departure from the rule that a real-time callback
    // takes no lock shared with another thread, since libpulse offers no other way.
    std::function<void(std::span<const std::byte>, const DeliveryTimeInfo&)> on_frames;
    // Main loop's thread, at most once: the stream failed or the connection was lost (PA_ERR_*).
    std::function<void(int error)> on_failure;
};

class RecordStream {
  public:
    // Creates and connects the stream and waits, bounded, until it is ready. Error: PA_ERR_*.
    // Not on the main loop's thread; takes the lock itself.
    static std::expected<std::unique_ptr<RecordStream>, int> open(
        std::shared_ptr<Connection> connection, RecordStreamSetup setup);

    // Disconnects under the main-loop lock; once it returns no callback runs and both callbacks
    // have been destroyed. Not on the main loop's thread.
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Uncorks the stream (a running stream stays running) and waits, bounded, for the server to
    // confirm. Error: PA_ERR_*. Not on the main loop's thread.
    std::expected<void, int> uncork();

    Connection& connection() const noexcept { return *connection_; }

  private:
    RecordStream(std::shared_ptr<Connection> connection, RecordStreamSetup setup);
    static void on_state(pa_stream* stream, void* self);
    static void on_read(pa_stream* stream, std::size_t bytes, void* self);
    static void on_source_output(pa_context* context, const pa_source_output_info* info, int eol,
                                 void* self);
    // Asks the server, once the stream delivers, how much it holds back for the stream.
    void ask_held_back(pa_stream* stream) noexcept;
    // Main loop's thread, after a delivery: asks the server for the stream's timing.
    static void on_ask_timing(pa_mainloop_api* api, pa_defer_event* event, void* self);
    static void on_timing(pa_stream* stream, int success, void* self);
    // Main loop's thread, once per pass of the loop that announced deliveries: reads them all.
    static void on_read_later(pa_mainloop_api* api, pa_defer_event* event, void* self);
    // How long before now the last frame taken out of the stream so far was captured, beyond
    // its arrival: the server's clock line's account on PipeWire, else what the server holds
    // back.
    std::chrono::nanoseconds latency_of_end() const noexcept;
    // Hands out up to `readable` bytes (pa_stream_readable_size) as frames.
    void read_all(pa_stream* stream, std::size_t readable) noexcept;
    void release_locked() noexcept;

    std::shared_ptr<Connection> connection_;
    RecordStreamSetup setup_;
    FrameAssembler assembler_;
    pa_stream* stream_ = nullptr;
    // Main loop's thread or lock held.
    bool ready_ = false;
    bool failure_reported_ = false;
    // What the server holds back in the stream's buffer on its side, before the client sees it:
    // a filter source's rewind room and the conversion's delay. Constant while the stream runs;
    // taken out of every delivery's instant. Deliveries wait in the stream while it is asked.
    bool held_back_asked_ = false;
    pa_operation* held_back_query_ = nullptr;
    pa_usec_t held_back_usec_ = 0;
    // On PipeWire each delivery is placed by the server's own clock (ServerClockLine): every
    // delivery asks for the stream's timing, from a deferred event rather than the delivery
    // path itself, and waits in the stream for the answer.
    bool server_clock_ = false;
    bool prompt_held_ = false;  // the loop takes messages at once while this stream is open
    pa_defer_event* ask_timing_ = nullptr;
    pa_defer_event* read_later_ = nullptr;
    pa_operation* timing_query_ = nullptr;
    ServerClockLine clock_line_;
    std::uint64_t consumed_bytes_ = 0;  // taken out of the stream, holes included
    std::int64_t server_shift_ = 0;     // the server's read index less consumed_bytes_
    unsigned unanswered_reads_ = 0;     // deliveries that came while the server's answer was out
    // When the latest delivery was announced: everything readable had arrived by then.
    std::chrono::steady_clock::time_point read_announced_{};
};

// Whether the sample format is stored in the other byte order than this machine's.
bool is_foreign_endian(pa_sample_format_t format) noexcept;

}  // namespace capture::platform::pulse
