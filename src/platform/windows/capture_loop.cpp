#include "platform/windows/capture_loop.hpp"

#include <algorithm>
#include <utility>

#include "platform/windows/packet_time.hpp"

namespace capture::platform::windows {

namespace {
// Longest wait for the capture thread to get ready before the stream starts regardless.
constexpr DWORD kReadyWaitMs = 2000;
}  // namespace

std::expected<std::unique_ptr<CaptureLoop>, HRESULT> CaptureLoop::create(CaptureLoopSetup setup) {
    OwnedHandle stop = make_event();
    if (!stop) return std::unexpected(HRESULT_FROM_WIN32(GetLastError()));
    OwnedHandle ready = make_event();
    if (!ready) return std::unexpected(HRESULT_FROM_WIN32(GetLastError()));
    // Never fails on Windows XP and later; a zero would only leave every packet unstamped.
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return std::unique_ptr<CaptureLoop>(
        new CaptureLoop(std::move(setup), std::move(stop), std::move(ready), frequency.QuadPart));
}

CaptureLoop::CaptureLoop(CaptureLoopSetup setup, OwnedHandle stop_event, OwnedHandle ready_event,
                         std::int64_t counter_frequency)
    : setup_(std::move(setup)),
      stop_event_(std::move(stop_event)),
      ready_event_(std::move(ready_event)),
      counter_frequency_(counter_frequency),
      silence_(std::max<std::size_t>(setup_.buffer_frames, 1) * setup_.frame_bytes) {}

CaptureLoop::~CaptureLoop() {
    if (thread_.joinable()) {
        SetEvent(stop_event_.get());
        thread_.join();
    }
    // Stopped only after the join, so the thread is no longer reading from the client.
    if (started_) setup_.client->Stop();
}

HRESULT CaptureLoop::start() {
    if (started_) return S_OK;
    // Entering COM and MMCSS can take longer than the engine's buffer lasts (Wine under load
    // takes hundreds of milliseconds), and the engine drops whatever overflows: the thread gets
    // ready first, and the stream starts after.
    thread_ = std::thread([this] { run(); });
    WaitForSingleObject(ready_event_.get(), kReadyWaitMs);
    const HRESULT hr = setup_.client->Start();
    // AUDCLNT_E_NOT_STOPPED means the client is already running, which counts as started.
    if (FAILED(hr) && hr != AUDCLNT_E_NOT_STOPPED) {
        SetEvent(stop_event_.get());
        thread_.join();
        thread_ = std::thread();
        return hr;
    }
    started_ = true;
    // Pairs with the acquire load in run(); until this store the thread ignores its wakes.
    running_.store(true, std::memory_order_release);
    return S_OK;
}

void CaptureLoop::run() noexcept {
    ThreadApartment apartment;
    MmcssRegistration mmcss(setup_.mmcss_task);
    mmcss_registered_.store(mmcss.registered());
    SetEvent(ready_event_.get());

    const HANDLE waits[2] = {stop_event_.get(), setup_.sample_event.get()};
    const DWORD wait_count = setup_.sample_event ? 2 : 1;
    const auto max_wait = static_cast<DWORD>(setup_.max_wait.count());
    bool failed = false;
    auto last_data = std::chrono::steady_clock::now();
    bool stall_reported = false;
    bool running = false;
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(wait_count, waits, FALSE, max_wait);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return;
        if (failed) continue;
        if (!running) {
            if (!running_.load(std::memory_order_acquire)) continue;
            running = true;
            last_data = std::chrono::steady_clock::now();
        }
        bool got_data = false;
        const HRESULT hr = read_packets(got_data);
        if (FAILED(hr)) {
            failed = true;
            if (setup_.on_failure) setup_.on_failure(hr);
            continue;
        }
        if (setup_.on_wake) setup_.on_wake();
        const auto now = std::chrono::steady_clock::now();
        if (got_data) {
            last_data = now;
            stall_reported = false;
        } else if (setup_.stall_after.count() > 0 && !stall_reported &&
                   now - last_data >= setup_.stall_after) {
            stall_reported = true;
            if (setup_.on_stall) {
                setup_.on_stall(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - last_data));
            }
        }
    }
}

HRESULT CaptureLoop::read_packets(bool& got_data) noexcept {
    for (;;) {
        UINT32 waiting = 0;
        HRESULT hr = setup_.capture->GetNextPacketSize(&waiting);
        if (FAILED(hr)) return hr;
        if (waiting == 0) return S_OK;
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 stamp = 0;
        hr = setup_.capture->GetBuffer(&data, &frames, &flags, nullptr, &stamp);
        if (FAILED(hr)) return hr;
        if (hr == AUDCLNT_S_BUFFER_EMPTY) return S_OK;
        // Read at once: the packet's age is the stamp's distance from here.
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        const std::uint64_t now = qpc_in_100ns(counter.QuadPart, counter_frequency_);
        // A stamp the engine says is wrong places the packet by its arrival instead. A packet
        // after a discontinuity (frames the engine dropped, or the stream's start) needs nothing
        // of its own: its stamp, or its arrival, puts it after the hole, and the track's
        // timeline fills the hole as it fills any other.
        if ((flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0) stamp = 0;
        if (frames > 0) {
            got_data = true;
            const std::size_t bytes = std::size_t{frames} * setup_.frame_bytes;
            if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr) {
                // The engine says "silence" and leaves the buffer's contents undefined.
                for (std::size_t done = 0; done < bytes;) {
                    const std::size_t part = std::min(bytes - done, silence_.size());
                    done += part;
                    setup_.on_frames(
                        std::span<const std::byte>(silence_.data(), part),
                        packet_timing(stamp, now, done / setup_.frame_bytes, setup_.sample_rate));
                }
            } else {
                setup_.on_frames(
                    std::span<const std::byte>(reinterpret_cast<std::byte*>(data), bytes),
                    packet_timing(stamp, now, frames, setup_.sample_rate));
            }
        }
        hr = setup_.capture->ReleaseBuffer(frames);
        if (FAILED(hr)) return hr;
    }
}

}  // namespace capture::platform::windows
