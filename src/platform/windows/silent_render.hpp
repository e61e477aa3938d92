#pragma once

// Silence played on a render endpoint beside its loopback capture. The audio engine hands a
// loopback stream no packets at all while nothing plays on its endpoint, so every pause in
// playback (a paused video, a quiet tab) would be a hole in the system track. A shared-mode
// stream of our own on that endpoint, kept full of silent buffers, keeps the endpoint playing:
// the loopback stream then delivers silent packets through the pause, and the track holds digital
// silence there instead of a gap. It adds nothing to what the endpoint plays.

#include <windows.h>
// windows.h first: the audio headers need its types.
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <expected>
#include <string>

#include "platform/windows/com_ptr.hpp"

namespace capture::platform::windows {

class SilentRender {
  public:
    // A stream of the endpoint's own mix format on `device` (nothing for the engine to convert),
    // its buffer filled with silence, not yet started. Error: the failed step and the system's
    // text.
    static std::expected<SilentRender, std::string> open(IMMDevice& device);

    SilentRender(SilentRender&& other) noexcept;
    SilentRender& operator=(SilentRender&& other) noexcept;
    SilentRender(const SilentRender&) = delete;
    SilentRender& operator=(const SilentRender&) = delete;
    // Stops the stream if it was started.
    ~SilentRender();

    HRESULT start();

    // Capture thread, real-time: refills the buffer with silence once the engine has played half
    // of it (the engine reads a silent buffer without touching its bytes). After a failing call
    // it does nothing more: the endpoint is going, and the loopback stream's own read says so.
    void top_up() noexcept;

  private:
    SilentRender(ComPtr<IAudioClient> client, ComPtr<IAudioRenderClient> render,
                 UINT32 buffer_frames) noexcept;
    void stop() noexcept;

    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
    UINT32 buffer_frames_ = 0;
    bool started_ = false;
    bool failed_ = false;
};

}  // namespace capture::platform::windows
