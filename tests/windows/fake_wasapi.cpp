#include "fake_wasapi.hpp"

#include <ks.h>
#include <ksmedia.h>
#include <propidl.h>
#include <propsys.h>

#include <cstring>
#include <utility>

// Last: the friendly name's property key is defined in this object as in the backend's.
#include <initguid.h>
// initguid.h first: it makes the header define the keys.
#include <functiondiscoverykeys_devpkey.h>

namespace capture::platform::windows::test {

namespace {

// IUnknown for a fake with one interface; counts itself in the script while alive.
template <class Interface>
class FakeObject : public Interface {
  public:
    explicit FakeObject(std::shared_ptr<FakeScript> script) : script_(std::move(script)) {
        ++script_->live_objects;
    }
    virtual ~FakeObject() { --script_->live_objects; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    std::shared_ptr<FakeScript> script_;

  private:
    std::atomic<ULONG> references_{1};
};

class FakeCaptureClient final : public FakeObject<IAudioCaptureClient> {
  public:
    using FakeObject::FakeObject;

    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
        ++script_->packet_size_calls;
        if (script_->starts == 0) ++script_->reads_before_start;
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        script_->reader_in_apartment = CoGetApartmentType(&type, &qualifier) == S_OK &&
                                       type == APTTYPE_MTA &&
                                       qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA;
        std::lock_guard lock(script_->mutex);
        if (!script_->packets.empty()) {
            *frames = script_->packets.front().frames;
            return S_OK;
        }
        *frames = 0;
        if (FAILED(script_->fail_once)) return std::exchange(script_->fail_once, S_OK);
        return script_->after_packets;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position,
                                        UINT64* stamp) override {
        std::lock_guard lock(script_->mutex);
        if (script_->packets.empty()) {
            *frames = 0;
            return FAILED(script_->after_packets) ? script_->after_packets : AUDCLNT_S_BUFFER_EMPTY;
        }
        held_ = std::move(script_->packets.front());
        script_->packets.pop_front();
        *data = reinterpret_cast<BYTE*>(held_.bytes.data());
        *frames = held_.frames;
        *flags = held_.flags;
        if (position) *position = read_frames_;
        if (stamp) *stamp = held_.stamp;
        read_frames_ += held_.frames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
        return frames == held_.frames ? S_OK : AUDCLNT_E_INVALID_SIZE;
    }

  private:
    FakePacket held_;
    UINT64 read_frames_ = 0;
};

class FakeAudioClient final : public FakeObject<IAudioClient> {
  public:
    // `endpoint`: the listed endpoint whose mix format it reports; null for the script's own.
    FakeAudioClient(std::shared_ptr<FakeScript> script, std::optional<FakeEndpoint> endpoint)
        : FakeObject(std::move(script)), endpoint_(std::move(endpoint)) {}

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD flags, REFERENCE_TIME,
                                         REFERENCE_TIME, const WAVEFORMATEX* format,
                                         LPCGUID) override {
        if (FAILED(script_->initialize)) return script_->initialize;
        std::lock_guard lock(script_->mutex);
        script_->initialize_flags = flags;
        WAVEFORMATEXTENSIBLE copy{};
        std::memcpy(&copy, format, sizeof(WAVEFORMATEX) + std::min<WORD>(format->cbSize, 22));
        script_->initialize_format = copy;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
        *frames = script_->buffer_frames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*,
                                                WAVEFORMATEX**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        const HRESULT result =
            endpoint_ ? endpoint_->mix_format_result : script_->mix_format_result;
        if (FAILED(result)) return result;
        auto* copy =
            static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
        *copy = endpoint_ ? endpoint_->mix_format : script_->mix_format;
        *format = &copy->Format;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        if (FAILED(script_->start)) return script_->start;
        {
            std::lock_guard lock(script_->mutex);
            script_->started_id = endpoint_ ? endpoint_->id : std::wstring();
        }
        ++script_->starts;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        ++script_->stops;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
        script_->event_handle = event;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
        if (!IsEqualIID(iid, __uuidof(IAudioCaptureClient))) return E_NOINTERFACE;
        *out = static_cast<IAudioCaptureClient*>(new FakeCaptureClient(script_));
        return S_OK;
    }

  private:
    std::optional<FakeEndpoint> endpoint_;
};

class FakePropertyStore final : public FakeObject<IPropertyStore> {
  public:
    FakePropertyStore(std::shared_ptr<FakeScript> script, std::wstring name)
        : FakeObject(std::move(script)), name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        PropVariantInit(value);
        // Only the friendly name is known; the caller frees the string with PropVariantClear.
        if (!IsEqualPropertyKey(key, PKEY_Device_FriendlyName) || name_.empty()) return S_OK;
        const std::size_t bytes = (name_.size() + 1) * sizeof(wchar_t);
        value->pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
        std::memcpy(value->pwszVal, name_.c_str(), bytes);
        value->vt = VT_LPWSTR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

  private:
    std::wstring name_;
};

class FakeDevice final : public FakeObject<IMMDevice> {
  public:
    // `endpoint`: a listed endpoint; null for the script's own, which has no id or name.
    FakeDevice(std::shared_ptr<FakeScript> script, std::optional<FakeEndpoint> endpoint)
        : FakeObject(std::move(script)), endpoint_(std::move(endpoint)) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
        if (FAILED(script_->activate)) return script_->activate;
        if (!IsEqualIID(iid, __uuidof(IAudioClient))) return E_NOINTERFACE;
        for (int left = script_->refused_activations; left > 0;) {
            if (script_->refused_activations.compare_exchange_weak(left, left - 1)) {
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
        }
        ++script_->activations;
        {
            std::lock_guard lock(script_->mutex);
            script_->activated_id = endpoint_ ? endpoint_->id : std::wstring();
        }
        *out = static_cast<IAudioClient*>(new FakeAudioClient(script_, endpoint_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** out) override {
        if (!endpoint_) return E_NOTIMPL;
        if (access != STGM_READ) return E_ACCESSDENIED;
        *out = new FakePropertyStore(script_, endpoint_->friendly_name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* out) override {
        if (!endpoint_) return E_NOTIMPL;
        const std::size_t bytes = (endpoint_->id.size() + 1) * sizeof(wchar_t);
        *out = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
        std::memcpy(*out, endpoint_->id.c_str(), bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        *state = endpoint_ ? endpoint_->state : DEVICE_STATE_ACTIVE;
        return S_OK;
    }

  private:
    std::optional<FakeEndpoint> endpoint_;
};

class FakeCollection final : public FakeObject<IMMDeviceCollection> {
  public:
    FakeCollection(std::shared_ptr<FakeScript> script, std::vector<FakeEndpoint> endpoints)
        : FakeObject(std::move(script)), endpoints_(std::move(endpoints)) {}

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        *count = static_cast<UINT>(endpoints_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** out) override {
        if (index >= endpoints_.size()) return E_INVALIDARG;
        *out = new FakeDevice(script_, endpoints_[index]);
        return S_OK;
    }

  private:
    std::vector<FakeEndpoint> endpoints_;
};

class FakeEnumerator final : public FakeObject<IMMDeviceEnumerator> {
  public:
    using FakeObject::FakeObject;

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD states,
                                                 IMMDeviceCollection** out) override {
        *out = nullptr;
        if (FAILED(script_->enum_endpoints)) return script_->enum_endpoints;
        std::vector<FakeEndpoint> listed;
        for (const FakeEndpoint& endpoint : script_->endpoints) {
            if ((flow == eAll || endpoint.flow == flow) && (endpoint.state & states) != 0) {
                listed.push_back(endpoint);
            }
        }
        *out = new FakeCollection(script_, std::move(listed));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole,
                                                      IMMDevice** out) override {
        script_->flow_asked = flow;
        if (FAILED(script_->default_endpoint)) {
            *out = nullptr;
            return script_->default_endpoint;
        }
        std::optional<FakeEndpoint> listed;
        for (const FakeEndpoint& endpoint : script_->endpoints) {
            if (flow <= eCapture && endpoint.flow == flow && !endpoint.id.empty() &&
                endpoint.id == script_->default_ids[flow]) {
                listed = endpoint;
            }
        }
        *out = new FakeDevice(script_, std::move(listed));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        if (FAILED(script_->register_notifications)) return script_->register_notifications;
        if (script_->notification_client) return E_UNEXPECTED;
        client->AddRef();
        script_->notification_client = client;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client || client != script_->notification_client) return E_INVALIDARG;
        ++script_->unregistrations;
        script_->notification_client = nullptr;
        client->Release();
        return S_OK;
    }
};

}  // namespace

UINT64 counter_now_100ns() {
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<UINT64>(static_cast<long double>(count.QuadPart) * 1e7L /
                               static_cast<long double>(frequency.QuadPart));
}

EnumeratorFactory fake_enumerator(std::shared_ptr<FakeScript> script) {
    return [script = std::move(script)](IMMDeviceEnumerator** out) {
        if (FAILED(script->create_enumerator)) return script->create_enumerator;
        *out = new FakeEnumerator(script);
        return S_OK;
    };
}

WAVEFORMATEXTENSIBLE extensible_format(bool is_float, WORD bits, DWORD rate, WORD channels,
                                       WORD valid_bits) {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = bits;
    format.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = valid_bits ? valid_bits : bits;
    format.SubFormat = is_float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

}  // namespace capture::platform::windows::test
