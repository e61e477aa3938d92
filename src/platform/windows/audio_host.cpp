#include "platform/windows/audio_host.hpp"

#include <utility>

#include "platform/device_errors.hpp"
#include "platform/windows/capture_loop.hpp"
#include "platform/windows/default_device_watch.hpp"
#include "platform/windows/endpoint_list.hpp"
#include "platform/windows/hresult_text.hpp"
#include "platform/windows/wave_format.hpp"

namespace capture::platform::windows {

namespace {

class WasapiInputStream final : public InputStream {
  public:
    WasapiInputStream(std::shared_ptr<MtaUsage> mta, std::unique_ptr<CaptureLoop> loop)
        : mta_(std::move(mta)), loop_(std::move(loop)) {}

    std::expected<void, std::string> play() override {
        // Building a stream only prepares the loop; capture begins here, and a failure is worded
        // as one of the play step.
        const HRESULT hr = loop_->start();
        if (FAILED(hr)) return std::unexpected(device_error_text(DeviceStep::Play, hr));
        return {};
    }

  private:
    // Members are destroyed in reverse order, so the loop and its COM pointers go before the MTA
    // share they depend on.
    std::shared_ptr<MtaUsage> mta_;
    std::unique_ptr<CaptureLoop> loop_;
};

using MixFormat = std::unique_ptr<WAVEFORMATEX, CoTaskMemFreer>;

HRESULT mix_format(IAudioClient& client, MixFormat& format) {
    WAVEFORMATEX* raw = nullptr;
    const HRESULT hr = client.GetMixFormat(&raw);
    // Ownership is taken before the result is looked at, so the memory is freed on every path.
    // Success with a null pointer becomes E_POINTER, which lets callers dereference the format
    // after checking the result alone.
    format.reset(raw);
    if (SUCCEEDED(hr) && !raw) return E_POINTER;
    return hr;
}

}  // namespace

WasapiAudioHost::WasapiAudioHost(EnumeratorFactory enumerator)
    : enumerator_(std::move(enumerator)) {}

std::unique_ptr<InputDevice> WasapiAudioHost::default_input_device() {
    // The MTA share comes before any COM call and is then handed to the device, which keeps the
    // apartment alive after this function returns.
    auto mta = MtaUsage::acquire(nullptr);
    if (!mta) return nullptr;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(enumerator_(enumerator.put())) || !enumerator) return nullptr;
    ComPtr<IMMDevice> device;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.put())) || !device) {
        return nullptr;
    }
    return std::make_unique<WasapiInputDevice>(std::move(mta), std::move(device));
}

std::expected<std::vector<DeviceInfo>, std::string> WasapiAudioHost::input_devices() {
    return listed_devices(enumerator_, eCapture);
}

std::unique_ptr<InputDevice> WasapiAudioHost::input_device(const std::string& name) {
    auto session = open_enumerator(enumerator_);
    if (!session) return nullptr;
    auto endpoints = list_endpoints(*session->enumerator, eCapture);
    // A listing that fails and a name that is not listed both give null, so the caller cannot tell
    // them apart.
    if (!endpoints) return nullptr;
    ComPtr<IMMDevice> device = take_endpoint(*endpoints, name);
    if (!device) return nullptr;
    return std::make_unique<WasapiInputDevice>(std::move(session->mta), std::move(device));
}

std::unique_ptr<Subscription> WasapiAudioHost::watch_default_input(std::function<void()> changed) {
    auto mta = MtaUsage::acquire(nullptr);
    if (!mta) return nullptr;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(enumerator_(enumerator.put())) || !enumerator) return nullptr;
    // The watch takes over both the MTA share and the enumerator, as the registration lives on
    // that enumerator.
    return DefaultDeviceWatch::start(std::move(mta), std::move(enumerator), eCapture,
                                     std::move(changed));
}

WasapiInputDevice::WasapiInputDevice(std::shared_ptr<MtaUsage> mta, ComPtr<IMMDevice> device)
    : mta_(std::move(mta)), device_(std::move(device)) {}

// Activates a client just to read the mix format and releases it on return; nothing is
// initialized, so no stream is opened on the endpoint.
std::expected<InputConfig, std::string> WasapiInputDevice::default_input_config() {
    ComPtr<IAudioClient> client;
    HRESULT hr = activate_audio_client(*device_, client);
    MixFormat format;
    if (SUCCEEDED(hr)) hr = mix_format(*client, format);
    if (FAILED(hr)) return std::unexpected(device_error_text(DeviceStep::Config, hr));
    const auto config = wave_input_config(*format);
    if (!config) return std::unexpected(std::string(device_errors::kStreamTypeNotSupported));
    return *config;
}

template <class Sample>
std::expected<std::unique_ptr<InputStream>, std::string> WasapiInputDevice::build(
    const StreamConfig& config, SampleFormat format, DataCallback<Sample> data,
    ErrorCallback error) {
    const auto failed = [](HRESULT hr) {
        return std::unexpected(device_error_text(DeviceStep::Build, hr));
    };
    ComPtr<IAudioClient> client;
    HRESULT hr = activate_audio_client(*device_, client);
    if (FAILED(hr)) return failed(hr);
    MixFormat mix;
    hr = mix_format(*client, mix);
    if (FAILED(hr)) return failed(hr);
    // The stream is opened with the mix format or not at all: the engine is never asked to
    // convert.
    const bool matches = wave_sample_format(*mix) == format && mix->nChannels == config.channels &&
                         mix->nSamplesPerSec == config.sample_rate;
    if (!matches) return std::unexpected(std::string(device_errors::kStreamConfigNotSupported));

    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                            AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                            kEngineBufferDuration, 0, mix.get(), nullptr);
    if (FAILED(hr)) return failed(hr);
    CaptureLoopSetup setup;
    setup.sample_event = make_event();
    if (!setup.sample_event) return failed(HRESULT_FROM_WIN32(GetLastError()));
    hr = client->SetEventHandle(setup.sample_event.get());
    if (FAILED(hr)) return failed(hr);
    hr = client->GetBufferSize(&setup.buffer_frames);
    if (FAILED(hr)) return failed(hr);
    hr = client->GetService(__uuidof(IAudioCaptureClient), setup.capture.put_void());
    if (FAILED(hr)) return failed(hr);

    setup.client = std::move(client);
    setup.frame_bytes = mix->nBlockAlign;
    setup.sample_rate = mix->nSamplesPerSec;
    setup.on_frames = [data = std::move(data)](std::span<const std::byte> frames,
                                               const DeliveryTimeInfo& timing) {
        data(std::span<const Sample>(reinterpret_cast<const Sample*>(frames.data()),
                                     frames.size() / sizeof(Sample)),
             timing);
    };
    setup.on_failure = [error = std::move(error)](HRESULT code) {
        error(device_error_text(DeviceStep::Stream, code));
    };
    auto loop = CaptureLoop::create(std::move(setup));
    if (!loop) return failed(loop.error());
    return std::make_unique<WasapiInputStream>(mta_, std::move(*loop));
}

// The typed builders pair each sample type with its format tag; a wrong pair would pass the format
// check and misread the samples.
std::expected<std::unique_ptr<InputStream>, std::string> WasapiInputDevice::build_input_stream_f32(
    const StreamConfig& config, DataCallback<float> data, ErrorCallback error) {
    return build<float>(config, SampleFormat::F32, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<InputStream>, std::string> WasapiInputDevice::build_input_stream_i16(
    const StreamConfig& config, DataCallback<std::int16_t> data, ErrorCallback error) {
    return build<std::int16_t>(config, SampleFormat::I16, std::move(data), std::move(error));
}

// This succeeds only where the mix format itself is reported as U16; otherwise the caller gets the
// unsupported-configuration text.
std::expected<std::unique_ptr<InputStream>, std::string> WasapiInputDevice::build_input_stream_u16(
    const StreamConfig& config, DataCallback<std::uint16_t> data, ErrorCallback error) {
    return build<std::uint16_t>(config, SampleFormat::U16, std::move(data), std::move(error));
}

}  // namespace capture::platform::windows
