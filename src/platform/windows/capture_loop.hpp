#pragma once

// The capture thread of one WASAPI stream: it waits for the audio engine's event (bounded, so a
// stream whose event never comes is still read), hands out each packet's whole frames placed by
// the engine's stamp where it gives one (packet_time.hpp), reports the first failure once and,
// when asked, a spell without any data.

#include <audioclient.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "platform/delivery_time_info.hpp"
#include "platform/windows/com_ptr.hpp"
#include "platform/windows/com_runtime.hpp"

namespace capture::platform::windows {

// The engine's buffer for a capture stream, in 100 ns units: 1 s. The capture thread is woken
// every device period (about 10 ms) and drains it, so its size adds no latency; it only decides
// how long a stalled thread (or, under Wine, a stalled driver thread) may fall behind before the
// engine drops audio. A few hundred kilobytes at most.
inline constexpr REFERENCE_TIME kEngineBufferDuration = 10'000'000;

struct CaptureLoopSetup {
    ComPtr<IAudioClient> client;          // initialised, event handle set
    ComPtr<IAudioCaptureClient> capture;  // the client's capture service
    OwnedHandle sample_event;             // the event the client signals
    std::size_t frame_bytes = 0;
    std::uint32_t sample_rate = 0;    // frames a second, to place each packet's last frame
    std::uint32_t buffer_frames = 0;  // the client's buffer size; sizes the silence buffer
    // Longest wait for the event before the stream is read anyway.
    std::chrono::milliseconds max_wait{100};
    // A spell this long without a packet is reported through on_stall; zero: never.
    std::chrono::milliseconds stall_after{0};
    const wchar_t* mmcss_task = L"Pro Audio";
    // Capture thread, real-time: whole frames in the stream's format, and when the last of them
    // was at the device as far as the engine's stamp tells (none: the receiver's clock, read as
    // the call comes in). A silent packet comes as zeros.
    std::function<void(std::span<const std::byte>, const DeliveryTimeInfo&)> on_frames;
    // Capture thread, at most once: reading the stream failed; the loop reads no more.
    std::function<void(HRESULT)> on_failure;
    // Capture thread: no packet for `stall_after`; again only after data came back.
    std::function<void(std::chrono::milliseconds)> on_stall;
    // Capture thread, real-time: after each wake's read, whether it found packets or not; may be
    // null.
    std::function<void()> on_wake;
};

class CaptureLoop {
  public:
    // Allocates the silence buffer and the stop event; starts nothing.
    static std::expected<std::unique_ptr<CaptureLoop>, HRESULT> create(CaptureLoopSetup setup);

    // Stops and joins the capture thread, then stops the client. After it returns no callback
    // runs, and all of them have been destroyed with the loop. Not on the capture thread.
    ~CaptureLoop();
    CaptureLoop(const CaptureLoop&) = delete;
    CaptureLoop& operator=(const CaptureLoop&) = delete;

    // Starts the capture thread and, once it is ready to read (or after a bounded wait), the
    // client; a running loop stays running. On failure the thread is joined again.
    HRESULT start();

    // Whether the capture thread entered the multimedia class scheduler (after start).
    bool mmcss_registered() const noexcept { return mmcss_registered_.load(); }

  private:
    CaptureLoop(CaptureLoopSetup setup, OwnedHandle stop_event, OwnedHandle ready_event,
                std::int64_t counter_frequency);
    void run() noexcept;
    // Reads every waiting packet; the first failing call's code, or S_OK.
    HRESULT read_packets(bool& got_data) noexcept;

    CaptureLoopSetup setup_;
    OwnedHandle stop_event_;
    OwnedHandle ready_event_;         // the thread has entered COM and MMCSS
    std::int64_t counter_frequency_;  // QueryPerformanceFrequency's
    std::vector<std::byte> silence_;
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> mmcss_registered_{false};
    std::atomic<bool> running_{false};  // the client has started: the thread may read
};

}  // namespace capture::platform::windows
