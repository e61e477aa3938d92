#include "platform/windows/system_audio_backend.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/windows/capture_loop.hpp"
#include "platform/windows/com_runtime.hpp"
#include "platform/windows/default_device_watch.hpp"
#include "platform/windows/endpoint_list.hpp"
#include "platform/windows/hresult_text.hpp"
#include "platform/windows/wave_format.hpp"
#include "util/console.hpp"

namespace capture::platform::windows {

namespace {

constexpr std::uint32_t kChannels = kSystemAudioFormat.channels;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);

std::unexpected<std::string> step_failed(const char* step, HRESULT hr) {
    return std::unexpected(std::string(step) + " failed: " + hresult_text(hr));
}

// The render endpoint listed under `chosen` (its id or name), or the current default when that
// is empty.
std::expected<ComPtr<IMMDevice>, std::string> render_endpoint(IMMDeviceEnumerator& enumerator,
                                                              const std::string& chosen) {
    ComPtr<IMMDevice> device;
    if (!chosen.empty()) {
        auto endpoints = list_endpoints(enumerator, eRender);
        if (!endpoints) return std::unexpected(std::move(endpoints.error()));
        device = take_endpoint(*endpoints, chosen);
        if (!device) return std::unexpected("No output device named " + chosen);
        return device;
    }
    const HRESULT hr = enumerator.GetDefaultAudioEndpoint(eRender, eConsole, device.put());
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
        return std::unexpected(
            std::string("No default output device found for system-audio capture"));
    }
    if (FAILED(hr)) return step_failed("IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr);
    return device;
}

// A loopback capture of the chosen render endpoint (the current default when `chosen` is empty)
// into `sink`, ready to start.
std::expected<std::unique_ptr<CaptureLoop>, std::string> open_loopback(
    IMMDeviceEnumerator& enumerator, const std::string& chosen, AudioSink& sink,
    LoopbackTiming timing) {
    auto device = render_endpoint(enumerator, chosen);
    if (!device) return std::unexpected(std::move(device.error()));
    ComPtr<IAudioClient> client;
    HRESULT hr = activate_audio_client(**device, client);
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

    setup.client = std::move(client);
    setup.frame_bytes = kFrameBytes;
    setup.max_wait = timing.max_wait;
    setup.stall_after = timing.stall_after;
    setup.mmcss_task = L"Audio";
    setup.on_frames = [target = &sink](std::span<const std::byte> frames) {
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
    return std::move(*loop);
}

std::expected<std::unique_ptr<CaptureLoop>, std::string> start_loopback(
    IMMDeviceEnumerator& enumerator, const std::string& chosen, AudioSink& sink,
    LoopbackTiming timing) {
    auto loop = open_loopback(enumerator, chosen, sink, timing);
    if (!loop) return loop;
    const HRESULT hr = (*loop)->start();
    if (FAILED(hr)) return step_failed("IAudioClient::Start", hr);
    return loop;
}

// The listed name of the default render endpoint, for the line that says where capture went.
std::string default_output_name(IMMDeviceEnumerator& enumerator) {
    auto endpoints = list_endpoints(enumerator, eRender);
    if (endpoints) {
        for (const ListedEndpoint& endpoint : *endpoints) {
            if (endpoint.info.is_default) return endpoint.info.name;
        }
    }
    return "the new default output";
}

// Loopback capture that moves to the new default render endpoint when the user picks another
// one: the audio service tells the watch, and the follower thread (the service's notification
// threads must not open streams) stops the old stream before the new one starts, so the sink
// has one caller at a time. Between the two the system file has a gap.
class WasapiSystemAudioStream final : public SystemAudioStream {
  public:
    void default_changed() {
        {
            std::lock_guard lock(mutex_);
            changed_ = true;
        }
        wake_.notify_one();
    }

    void follow(std::stop_token stop) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait(lock, stop, [this] { return changed_; })) return;
                changed_ = false;
            }
            loop.reset();
            if (options.on_reopening) options.on_reopening(StreamChange::default_changed);
            auto started = start_loopback(*enumerator, {}, *sink, timing);
            if (started) {
                loop = std::move(*started);
                report_move();
            } else {
                print_line("wasapi system-audio: could not follow the new default output: " +
                           started.error());
            }
        }
    }

    void report_move() {
        const std::string name = default_output_name(*enumerator);
        const std::string text = "wasapi system audio follows the default output: " + name;
        if (options.on_change) {
            options.on_change(name, StreamChange::default_changed, text);
        } else {
            print_line(text);
        }
    }

    // Destroyed in reverse order: the watch first (no more changes), then the follower thread,
    // the stream, the enumerator, the sink and last the apartment.
    std::shared_ptr<MtaUsage> mta;
    std::unique_ptr<AudioSink> sink;
    ComPtr<IMMDeviceEnumerator> enumerator;
    LoopbackTiming timing;
    FollowOptions options;
    std::unique_ptr<CaptureLoop> loop;  // the follower's alone once it runs
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool changed_ = false;
    std::jthread follower;
    std::unique_ptr<DefaultDeviceWatch> watch;
};

}  // namespace

WasapiSystemAudio::WasapiSystemAudio(EnumeratorFactory enumerator, LoopbackTiming timing)
    : enumerator_(std::move(enumerator)), timing_(timing) {}

std::expected<std::vector<DeviceInfo>, std::string> WasapiSystemAudio::output_devices() {
    return listed_devices(enumerator_, eRender);
}

std::expected<std::unique_ptr<SystemAudioStream>, std::string> WasapiSystemAudio::start(
    std::unique_ptr<AudioSink> sink) {
    return start_on({}, std::move(sink));
}

std::expected<std::unique_ptr<SystemAudioStream>, std::string> WasapiSystemAudio::start_on(
    const std::string& device, std::unique_ptr<AudioSink> sink) {
    return start_following(device, std::move(sink), FollowOptions{});
}

std::expected<std::unique_ptr<SystemAudioStream>, std::string> WasapiSystemAudio::start_following(
    const std::string& device, std::unique_ptr<AudioSink> sink, FollowOptions follow) {
    auto result = std::make_unique<WasapiSystemAudioStream>();
    HRESULT hr = S_OK;
    result->mta = MtaUsage::acquire(&hr);
    if (!result->mta) return step_failed("COM initialisation", hr);
    hr = enumerator_(result->enumerator.put());
    if (FAILED(hr)) return step_failed("Creating the audio device enumerator", hr);
    result->sink = std::move(sink);
    result->timing = timing_;

    auto loop = start_loopback(*result->enumerator, device, *result->sink, timing_);
    if (!loop) return std::unexpected(std::move(loop.error()));
    result->loop = std::move(*loop);
    // A chosen output is recorded as chosen, never moved to another; unfollowed, neither is the
    // default.
    if (!device.empty() || !follow.follow) return result;
    result->options = std::move(follow);

    WasapiSystemAudioStream* stream = result.get();
    result->follower = std::jthread([stream](std::stop_token stop) { stream->follow(stop); });
    // Refused, the stream stays on the endpoint it opened.
    result->watch = DefaultDeviceWatch::start(result->mta, result->enumerator.share(), eRender,
                                              [stream] { stream->default_changed(); });
    return result;
}

}  // namespace capture::platform::windows
