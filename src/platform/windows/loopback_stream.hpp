#pragma once

// One loopback capture of a render endpoint: what that endpoint plays, asked for as 48 kHz
// two-channel float (the audio engine converts from the mix format), handed to a sink on the
// capture loop's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/system_audio.hpp"
#include "platform/windows/capture_loop.hpp"
#include "platform/windows/endpoints.hpp"
#include "platform/windows/silent_render.hpp"

namespace capture::platform::windows {

struct LoopbackTiming {
    // Longest wait for the engine's event: loopback streams of older systems never signal it.
    std::chrono::milliseconds max_wait{10};
    // Nothing playing gives no packets at all; a spell this long is reported, not waited out.
    std::chrono::milliseconds stall_after{2000};
};

// What the capture loop's thread tells about the stream besides its data.
struct LoopbackEvents {
    // At most once: reading failed and the loop reads no more.
    std::function<void(HRESULT)> on_failure;
    // No packet for `stall_after`; again only after data came back.
    std::function<void(std::chrono::milliseconds)> on_stall;
    // Set (relaxed) on every packet handed to the sink; may be null.
    std::shared_ptr<std::atomic<bool>> delivered;
    // Which of the keeper's streams this is, counted from 1, handed out with every packet so
    // the library knows a new stream from its first packet on; 0: not counted.
    std::uint64_t stream = 0;
};

// The events of a stream that is kept as it started: each is one line on standard error, and a
// failure is also told to `on_lost` (may be null).
LoopbackEvents printed_loopback_events(std::function<void()> on_lost = {});
// The line of a spell without data.
std::string no_data_text(std::chrono::milliseconds spell);

// One loopback capture and the silence played beside it on the same endpoint (silent_render.hpp),
// which keeps the capture delivering while nothing else plays. The silence starts before the
// capture and stops after it, so the capture never sees its endpoint idle because of us.
class LoopbackStream {
  public:
    LoopbackStream(std::unique_ptr<SilentRender> silence, std::string silence_error,
                   std::unique_ptr<CaptureLoop> capture) noexcept;
    LoopbackStream(const LoopbackStream&) = delete;
    LoopbackStream& operator=(const LoopbackStream&) = delete;
    // The capture stops (its thread joined), then the silence.
    ~LoopbackStream() = default;

    // Starts the capture; the silence already plays.
    HRESULT start() { return capture_->start(); }
    // Why no silence plays beside the capture; empty when it plays.
    const std::string& silence_error() const noexcept { return silence_error_; }

  private:
    // Declared first: it outlives the capture thread, which tops it up.
    std::unique_ptr<SilentRender> silence_;
    std::string silence_error_;
    std::unique_ptr<CaptureLoop> capture_;
};

// Loopback capture of the render endpoint listed under `chosen` (its id or name; the current
// default when empty) into `sink`, started, with silence played beside it when that can be had
// (its failure leaves the capture recording: see silence_error). Error: the failed step and the
// system's text.
std::expected<std::unique_ptr<LoopbackStream>, std::string> start_loopback(
    IMMDeviceEnumerator& enumerator, const std::string& chosen, AudioSink& sink,
    LoopbackTiming timing, LoopbackEvents events);

// The listed name of the default render endpoint; `fallback` when it cannot be told.
std::string default_output_name(IMMDeviceEnumerator& enumerator, const std::string& fallback);

}  // namespace capture::platform::windows
