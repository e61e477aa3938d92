#include "platform/windows/silent_render.hpp"

#include <memory>
#include <utility>

#include "platform/windows/capture_loop.hpp"
#include "platform/windows/endpoints.hpp"
#include "platform/windows/hresult_text.hpp"

namespace capture::platform::windows {

namespace {

std::unexpected<std::string> step_failed(const char* step, HRESULT hr) {
    return std::unexpected(std::string(step) + " failed: " + hresult_text(hr));
}

// Hands the next `frames` of the buffer to the engine as silence.
HRESULT play_silence(IAudioRenderClient& render, UINT32 frames) noexcept {
    BYTE* data = nullptr;
    const HRESULT hr = render.GetBuffer(frames, &data);
    if (FAILED(hr)) return hr;
    return render.ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
}

}  // namespace

std::expected<SilentRender, std::string> SilentRender::open(IMMDevice& device) {
    ComPtr<IAudioClient> client;
    HRESULT hr = activate_audio_client(device, client);
    if (FAILED(hr)) return step_failed("IMMDevice::Activate (silence)", hr);
    WAVEFORMATEX* raw = nullptr;
    hr = client->GetMixFormat(&raw);
    const std::unique_ptr<WAVEFORMATEX, CoTaskMemFreer> mix(raw);
    if (SUCCEEDED(hr) && !mix) hr = E_POINTER;
    if (FAILED(hr)) return step_failed("IAudioClient::GetMixFormat (silence)", hr);
    // The capture streams' buffer length: a capture thread held up for less than that leaves
    // the endpoint playing. Not persisted: the silent session leaves no volume setting behind.
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_NOPERSIST,
                            kEngineBufferDuration, 0, mix.get(), nullptr);
    if (FAILED(hr)) return step_failed("IAudioClient::Initialize (silence)", hr);
    UINT32 frames = 0;
    hr = client->GetBufferSize(&frames);
    if (FAILED(hr)) return step_failed("IAudioClient::GetBufferSize (silence)", hr);
    ComPtr<IAudioRenderClient> render;
    hr = client->GetService(__uuidof(IAudioRenderClient), render.put_void());
    if (FAILED(hr)) return step_failed("IAudioClient::GetService (silence)", hr);
    // Full before it starts: the engine has silence to play from its first pass.
    hr = play_silence(*render, frames);
    if (FAILED(hr)) return step_failed("IAudioRenderClient::GetBuffer (silence)", hr);
    return SilentRender(std::move(client), std::move(render), frames);
}

SilentRender::SilentRender(ComPtr<IAudioClient> client, ComPtr<IAudioRenderClient> render,
                           UINT32 buffer_frames) noexcept
    : client_(std::move(client)), render_(std::move(render)), buffer_frames_(buffer_frames) {}

SilentRender::SilentRender(SilentRender&& other) noexcept
    : client_(std::move(other.client_)),
      render_(std::move(other.render_)),
      buffer_frames_(other.buffer_frames_),
      started_(std::exchange(other.started_, false)),
      failed_(other.failed_) {}

SilentRender& SilentRender::operator=(SilentRender&& other) noexcept {
    if (this != &other) {
        stop();
        client_ = std::move(other.client_);
        render_ = std::move(other.render_);
        buffer_frames_ = other.buffer_frames_;
        started_ = std::exchange(other.started_, false);
        failed_ = other.failed_;
    }
    return *this;
}

SilentRender::~SilentRender() {
    stop();
}

void SilentRender::stop() noexcept {
    if (std::exchange(started_, false) && client_) client_->Stop();
}

HRESULT SilentRender::start() {
    if (started_) return S_OK;
    const HRESULT hr = client_->Start();
    if (FAILED(hr) && hr != AUDCLNT_E_NOT_STOPPED) return hr;
    started_ = true;
    return S_OK;
}

void SilentRender::top_up() noexcept {
    if (failed_ || !started_) return;
    UINT32 queued = 0;
    HRESULT hr = client_->GetCurrentPadding(&queued);
    if (SUCCEEDED(hr) && queued < buffer_frames_ / 2) {
        hr = play_silence(*render_, buffer_frames_ - queued);
    }
    if (FAILED(hr)) failed_ = true;
}

}  // namespace capture::platform::windows
