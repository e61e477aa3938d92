#include "platform/windows/system_audio_backend.hpp"

#include <cstdio>
#include <utility>

#include "platform/windows/capture_loop.hpp"
#include "platform/windows/com_runtime.hpp"
#include "platform/windows/hresult_text.hpp"
#include "platform/windows/wave_format.hpp"
#include "util/console.hpp"

namespace capture::platform::windows {

namespace {

constexpr std::uint32_t kChannels = kSystemAudioFormat.channels;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);

class WasapiSystemAudioStream final : public SystemAudioStream {
  public:
    // Members go in reverse order: the loop stops before the sink and the apartment go.
    std::shared_ptr<MtaUsage> mta;
    std::unique_ptr<AudioSink> sink;
    std::unique_ptr<CaptureLoop> loop;
};

std::unexpected<std::string> step_failed(const char* step, HRESULT hr) {
    return std::unexpected(std::string(step) + " failed: " + hresult_text(hr));
}

}  // namespace

WasapiSystemAudio::WasapiSystemAudio(EnumeratorFactory enumerator, LoopbackTiming timing)
    : enumerator_(std::move(enumerator)), timing_(timing) {}

std::expected<std::unique_ptr<SystemAudioStream>, std::string> WasapiSystemAudio::start(
    std::unique_ptr<AudioSink> sink) {
    auto result = std::make_unique<WasapiSystemAudioStream>();
    HRESULT hr = S_OK;
    result->mta = MtaUsage::acquire(&hr);
    if (!result->mta) return step_failed("COM initialisation", hr);

    ComPtr<IMMDeviceEnumerator> enumerator;
    hr = enumerator_(enumerator.put());
    if (FAILED(hr)) return step_failed("Creating the audio device enumerator", hr);
    ComPtr<IMMDevice> device;
    hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
        return std::unexpected(
            std::string("No default output device found for system-audio capture"));
    }
    if (FAILED(hr)) return step_failed("IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr);
    ComPtr<IAudioClient> client;
    hr = activate_audio_client(*device, client);
    if (FAILED(hr)) return step_failed("IMMDevice::Activate", hr);

    WAVEFORMATEXTENSIBLE format = loopback_wave_format();
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                            AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY |
                                AUDCLNT_STREAMFLAGS_NOPERSIST,
                            kEngineBufferDuration, 0, &format.Format, nullptr);
    if (FAILED(hr)) return step_failed("IAudioClient::Initialize (loopback)", hr);

    CaptureLoopSetup setup;
    setup.sample_event = make_event();
    if (!setup.sample_event) return step_failed("CreateEvent", HRESULT_FROM_WIN32(GetLastError()));
    hr = client->SetEventHandle(setup.sample_event.get());
    if (FAILED(hr)) return step_failed("IAudioClient::SetEventHandle", hr);
    hr = client->GetBufferSize(&setup.buffer_frames);
    if (FAILED(hr)) return step_failed("IAudioClient::GetBufferSize", hr);
    hr = client->GetService(__uuidof(IAudioCaptureClient), setup.capture.put_void());
    if (FAILED(hr)) return step_failed("IAudioClient::GetService", hr);

    result->sink = std::move(sink);
    AudioSink* target = result->sink.get();
    setup.client = std::move(client);
    setup.frame_bytes = kFrameBytes;
    setup.max_wait = timing_.max_wait;
    setup.stall_after = timing_.stall_after;
    setup.mmcss_task = L"Audio";
    setup.on_frames = [target](std::span<const std::byte> frames) {
        // One packet, handed to the sink as a single interleaved buffer of whole frames.
        const AudioBuffer buffer{kChannels, static_cast<std::uint32_t>(frames.size()),
                                 frames.data()};
        target->on_output(SystemAudioDelivery{std::span(&buffer, 1), ChannelLayout::Interleaved,
                                              kSystemAudioFormat});
    };
    // The stream object stays held after a failure; deliveries simply stop.
    setup.on_failure = [](HRESULT code) {
        print_line("wasapi system-audio stream error: " + hresult_text(code));
    };
    setup.on_stall = [](std::chrono::milliseconds spell) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(spell.count()) / 1000.0);
        print_line(std::string("wasapi system-audio: no data for ") + seconds +
                   " s (nothing playing on the default output?)");
    };
    auto loop = CaptureLoop::create(std::move(setup));
    if (!loop) return step_failed("CreateEvent", loop.error());
    result->loop = std::move(*loop);
    hr = result->loop->start();
    if (FAILED(hr)) return step_failed("IAudioClient::Start", hr);
    return result;
}

}  // namespace capture::platform::windows
