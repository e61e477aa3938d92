#pragma once

// A capture stream on one node, that never follows another node: whole frames of the asked
// format on PipeWire's data thread, each placed by the stream's own time, and its failure
// reported once.

#include <pipewire/pipewire.h>
#include <spa/param/audio/raw.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/delivery_time_info.hpp"
#include "platform/pipewire/core.hpp"

namespace capture::platform::pipewire {

struct CaptureStreamSetup {
    const char* stream_name = "";
    std::string target;         // node.name of the source, or of the sink for its monitor
    bool monitor_sink = false;  // record what the sink plays (stream.capture.sink)
    spa_audio_info_raw format{};
    bool start_inactive = false;
    // PipeWire's data thread, real-time: whole interleaved frames of `format` (an empty span:
    // a buffer without readable samples), with the placement from the stream's time. Runs on
    // no lock: the data thread takes none.
    std::function<void(std::span<const std::byte>, const DeliveryTimeInfo&)> on_frames;
    // The loop's thread, at most once: the stream failed (`device_gone`: its node went away or
    // the session manager took it down) with the library's text of why.
    std::function<void(bool device_gone, const std::string& text)> on_failure;
};

class CaptureStream {
  public:
    // Creates and connects the stream and waits, bounded, until it is set up. Not on the loop's
    // thread; takes the lock itself. Error: what failed, for a person.
    static std::expected<std::unique_ptr<CaptureStream>, std::string> open(
        std::shared_ptr<Core> core, CaptureStreamSetup setup);

    // Disconnects and destroys the stream under the lock; once it returns no callback runs, and
    // both have been destroyed. Not on the loop's thread.
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Starts delivering (a running stream stays running). Error: what failed. Not on the loop's
    // thread.
    std::expected<void, std::string> activate();

  private:
    CaptureStream(std::shared_ptr<Core> core, CaptureStreamSetup setup);
    static void on_state(void* self, pw_stream_state old, pw_stream_state state, const char* error);
    static void on_process(void* self);
    void fail(const char* error);

    std::shared_ptr<Core> core_;
    CaptureStreamSetup setup_;
    std::size_t frame_bytes_ = 0;
    pw_stream* stream_ = nullptr;
    bool cycled_ = false;  // data thread: the stream's first cycle has passed
    spa_hook listener_{};
    // Loop's thread or lock held.
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
    bool ready_ = false;  // the open succeeded: later failures are the stream's
    bool failure_reported_ = false;
    std::string error_;
    std::optional<std::uint64_t> node_watch_;  // its node's removal
};

// Bytes of one sample of the SPA format (0 for formats without a fixed width).
std::size_t spa_sample_bytes(std::uint32_t spa_format) noexcept;

}  // namespace capture::platform::pipewire
