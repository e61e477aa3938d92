#include "platform/windows/loopback_stream.hpp"

#include <cstdio>
#include <span>
#include <utility>

#include "platform/windows/com_runtime.hpp"
#include "platform/windows/endpoint_list.hpp"
#include "platform/windows/hresult_text.hpp"
#include "platform/windows/wave_format.hpp"
#include "util/console.hpp"

namespace capture::platform::windows {

namespace {

constexpr std::uint32_t kChannels = kSystemAudioFormat.channels;
// Has to agree with the block size loopback_wave_format asks the engine for: 2 channels of 4-byte
// floats, 8 bytes a frame.
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);

// Returns the unexpected itself, not a whole result, so functions with different value types can
// all return it directly.
std::unexpected<std::string> step_failed(const char* step, HRESULT hr) {
    return std::unexpected(std::string(step) + " failed: " + hresult_text(hr));
}

// The render endpoint listed under `chosen` (its id or name), or the current default when that
// is empty.
std::expected<ComPtr<IMMDevice>, std::string> render_endpoint(IMMDeviceEnumerator& enumerator,
                                                              const std::string& chosen) {
    ComPtr<IMMDevice> device;
    if (!chosen.empty()) {
        // A chosen output that is not listed is an error; there is no fall back to the default,
        // which would record something the user did not pick.
        auto endpoints = list_endpoints(enumerator, eRender);
        if (!endpoints) return std::unexpected(std::move(endpoints.error()));
        device = take_endpoint(*endpoints, chosen);
        if (!device) return std::unexpected("No output device named " + chosen);
        return device;
    }
    const HRESULT hr = enumerator.GetDefaultAudioEndpoint(eRender, eConsole, device.put());
    // Having no output at all is an ordinary state of a machine, so it gets a plain sentence
    // instead of a failed call and its code.
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
        return std::unexpected(
            std::string("No default output device found for system-audio capture"));
    }
    if (FAILED(hr)) return step_failed("IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr);
    return device;
}

// A loopback capture of the chosen render endpoint into `sink`, ready to start, with the silence
// beside it already playing when it could be had.
std::expected<std::unique_ptr<LoopbackStream>, std::string> open_loopback(
    IMMDeviceEnumerator& enumerator, const std::string& chosen, AudioSink& sink,
    LoopbackTiming timing, LoopbackEvents events) {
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

    // Opened once the loopback stream is known to open, so a system without loopback capture
    // fails as it did. Without it the capture still records everything that plays; only its
    // pauses are holes again, judged as before (loopback_keeper.hpp).
    std::unique_ptr<SilentRender> silence;
    std::string silence_error;
    if (auto opened = SilentRender::open(**device); !opened) {
        silence_error = std::move(opened.error());
    } else if (hr = opened->start(); FAILED(hr)) {
        silence_error = step_failed("IAudioClient::Start (silence)", hr).error();
    } else {
        silence = std::make_unique<SilentRender>(std::move(*opened));
        setup.on_wake = [playing = silence.get()] { playing->top_up(); };
    }

    setup.client = std::move(client);
    setup.frame_bytes = kFrameBytes;
    setup.sample_rate = kSystemAudioFormat.sample_rate;
    setup.max_wait = timing.max_wait;
    setup.stall_after = timing.stall_after;
    setup.mmcss_task = L"Audio";
    setup.on_frames = [target = &sink, delivered = std::move(events.delivered),
                       stream = events.stream](std::span<const std::byte> frames,
                                               const DeliveryTimeInfo& packet_time) {
        if (delivered) delivered->store(true, std::memory_order_relaxed);
        DeliveryTimeInfo timing = packet_time;
        timing.stream = stream;
        // One packet, handed to the sink as a single interleaved buffer of whole frames.
        const AudioBuffer buffer{kChannels, static_cast<std::uint32_t>(frames.size()),
                                 frames.data()};
        target->on_output(SystemAudioDelivery{std::span(&buffer, 1), ChannelLayout::Interleaved,
                                              kSystemAudioFormat},
                          timing);
    };
    setup.on_failure = std::move(events.on_failure);
    setup.on_stall = std::move(events.on_stall);
    auto loop = CaptureLoop::create(std::move(setup));
    if (!loop) return step_failed("CreateEvent", loop.error());
    return std::make_unique<LoopbackStream>(std::move(silence), std::move(silence_error),
                                            std::move(*loop));
}

}  // namespace

LoopbackStream::LoopbackStream(std::unique_ptr<SilentRender> silence, std::string silence_error,
                               std::unique_ptr<CaptureLoop> capture) noexcept
    : silence_(std::move(silence)),
      silence_error_(std::move(silence_error)),
      capture_(std::move(capture)) {}

LoopbackEvents printed_loopback_events(std::function<void()> on_lost) {
    LoopbackEvents events;
    // The stream object stays held after a failure; deliveries simply stop.
    events.on_failure = [on_lost = std::move(on_lost)](HRESULT code) {
        print_line("wasapi system-audio stream error: " + hresult_text(code));
        if (on_lost) on_lost();
    };
    events.on_stall = [](std::chrono::milliseconds spell) { print_line(no_data_text(spell)); };
    return events;
}

std::string no_data_text(std::chrono::milliseconds spell) {
    char seconds[32];
    // Milliseconds become seconds with two decimals: a spell of 2000 prints as 2.00.
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(spell.count()) / 1000.0);
    return std::string("wasapi system-audio: no data for ") + seconds +
           " s (nothing playing on the default output?)";
}

std::expected<std::unique_ptr<LoopbackStream>, std::string> start_loopback(
    IMMDeviceEnumerator& enumerator, const std::string& chosen, AudioSink& sink,
    LoopbackTiming timing, LoopbackEvents events) {
    auto loop = open_loopback(enumerator, chosen, sink, timing, std::move(events));
    if (!loop) return loop;
    const HRESULT hr = (*loop)->start();
    if (FAILED(hr)) return step_failed("IAudioClient::Start", hr);
    return loop;
}

std::string default_output_name(IMMDeviceEnumerator& enumerator, const std::string& fallback) {
    // The name only serves messages, so a failed listing, or one without a default, yields the
    // fallback and not an error.
    auto endpoints = list_endpoints(enumerator, eRender);
    if (endpoints) {
        for (const ListedEndpoint& endpoint : *endpoints) {
            if (endpoint.info.is_default) return endpoint.info.name;
        }
    }
    return fallback;
}

}  // namespace capture::platform::windows
