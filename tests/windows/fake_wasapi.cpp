#include "fake_wasapi.hpp"

#include <ks.h>
#include <ksmedia.h>
#include <propidl.h>
#include <propsys.h>

#include <algorithm>
#include <chrono>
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
    // Virtual, so that the delete in Release runs the derived fake's destructor too and frees its
    // members.
    virtual ~FakeObject() { --script_->live_objects; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // A fake answers for IUnknown and its one interface. Any other id gets a null pointer and
        // E_NOINTERFACE.
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            // The pointer handed out carries a reference of its own, which the caller must
            // release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object, and references_ with it, may be gone by
        // the return.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    std::shared_ptr<FakeScript> script_;

  private:
    // Starts at one: the reference belongs to whoever receives the new object, so the creating
    // methods do not call AddRef. Atomic, as references may be dropped on different threads.
    std::atomic<ULONG> references_{1};
};

std::string narrow(const std::wstring& id) {
    return std::string(id.begin(), id.end());
}

void note(FakeScript& script, const char* what, const std::wstring& id) {
    std::lock_guard lock(script.mutex);
    script.lifecycle.push_back(std::string(what) + " " + narrow(id));
}

// A render stream's buffer, played from its start by the clock.
struct RenderBuffer {
    UINT32 frames = 0;  // its length
    DWORD rate = 0;
    std::size_t frame_bytes = 0;
    std::mutex mutex;
    long long released = 0;  // frames handed to the engine so far
    std::optional<std::chrono::steady_clock::time_point> started;
    std::vector<std::byte> handed_out;  // GetBuffer's, until released
    UINT32 pending = 0;

    // Frames released and not played yet; under `mutex`.
    UINT32 queued(FakeScript& script) {
        long long played = 0;
        if (started) {
            const auto elapsed = std::chrono::steady_clock::now() - *started;
            played = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * rate /
                     1'000'000;
            if (played > released) script.render_starved = true;
        }
        return static_cast<UINT32>(released - std::min(played, released));
    }
};

class FakeRenderClient final : public FakeObject<IAudioRenderClient> {
  public:
    FakeRenderClient(std::shared_ptr<FakeScript> script, std::shared_ptr<RenderBuffer> buffer)
        : FakeObject(std::move(script)), buffer_(std::move(buffer)) {}

    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
        std::lock_guard lock(buffer_->mutex);
        if (frames > buffer_->frames - buffer_->queued(*script_)) {
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        }
        // Garbage, as the engine's buffer may hold: a silent release need not clear it.
        buffer_->handed_out.assign(frames * buffer_->frame_bytes, std::byte{0xAB});
        buffer_->pending = frames;
        *data = reinterpret_cast<BYTE*>(buffer_->handed_out.data());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override {
        std::lock_guard lock(buffer_->mutex);
        if (frames != std::exchange(buffer_->pending, 0)) return AUDCLNT_E_INVALID_SIZE;
        buffer_->released += frames;
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
            script_->silent_frames += frames;
        } else {
            script_->sound_frames += frames;
        }
        return S_OK;
    }

  private:
    std::shared_ptr<RenderBuffer> buffer_;
};

// 10 ms of the loopback format (48 kHz two-channel float) as the engine delivers it.
FakePacket engine_packet(bool sound, UINT64 stamp) {
    constexpr UINT32 kFrames = 480;
    FakePacket packet;
    const std::vector<float> values(kFrames * 2, sound ? 0.5f : 9.0f);
    packet.bytes.resize(values.size() * sizeof(float));
    std::memcpy(packet.bytes.data(), values.data(), packet.bytes.size());
    packet.frames = kFrames;
    packet.flags = sound ? 0 : AUDCLNT_BUFFERFLAGS_SILENT;
    packet.stamp = stamp;
    return packet;
}

class FakeCaptureClient final : public FakeObject<IAudioCaptureClient> {
  public:
    // `loopback`: of a loopback stream on the endpoint `endpoint_id`.
    FakeCaptureClient(std::shared_ptr<FakeScript> script, bool loopback, std::wstring endpoint_id)
        : FakeObject(std::move(script)),
          loopback_(loopback),
          endpoint_id_(std::move(endpoint_id)) {}

    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
        ++script_->packet_size_calls;
        if (script_->starts == 0) ++script_->reads_before_start;
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        script_->reader_in_apartment = CoGetApartmentType(&type, &qualifier) == S_OK &&
                                       type == APTTYPE_MTA &&
                                       qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA;
        std::lock_guard lock(script_->mutex);
        if (script_->packets.empty() && loopback_ && script_->engine_loopback) engine_deliveries();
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
    // Queues the packets of the 10 ms spans that ended since the last; under the script's mutex.
    void engine_deliveries() {
        constexpr UINT64 kSpan = 100'000;  // 10 ms in 100 ns units
        const UINT64 now = counter_now_100ns();
        if (next_span_ == 0) next_span_ = now;
        const auto& rendering = script_->rendering;
        const bool silence =
            std::find(rendering.begin(), rendering.end(), endpoint_id_) != rendering.end();
        for (; next_span_ + kSpan <= now; next_span_ += kSpan) {
            if (script_->playing || silence) {
                script_->packets.push_back(engine_packet(script_->playing, next_span_));
            }
        }
    }

    const bool loopback_;
    const std::wstring endpoint_id_;
    FakePacket held_;
    UINT64 read_frames_ = 0;
    UINT64 next_span_ = 0;  // the next 10 ms span's start; 0 before the first read
};

class FakeAudioClient final : public FakeObject<IAudioClient> {
  public:
    // `endpoint`: the listed endpoint whose mix format it reports; null for the script's own, of
    // `flow`.
    FakeAudioClient(std::shared_ptr<FakeScript> script, std::optional<FakeEndpoint> endpoint,
                    EDataFlow flow)
        : FakeObject(std::move(script)),
          endpoint_(std::move(endpoint)),
          flow_(endpoint_ ? endpoint_->flow : flow),
          id_(endpoint_ ? endpoint_->id : std::wstring()) {}

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME, const WAVEFORMATEX* format,
                                         LPCGUID) override {
        WAVEFORMATEXTENSIBLE copy{};
        std::memcpy(&copy, format, sizeof(WAVEFORMATEX) + std::min<WORD>(format->cbSize, 22));
        loopback_ = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        if (flow_ == eRender && !loopback_) return initialize_render(flags, duration, copy);
        if (FAILED(script_->initialize)) return script_->initialize;
        std::lock_guard lock(script_->mutex);
        script_->initialize_flags = flags;
        script_->initialize_format = copy;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
        *frames = render_ ? render_->frames : script_->buffer_frames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
        if (!render_) return E_NOTIMPL;
        std::lock_guard lock(render_->mutex);
        *frames = render_->queued(*script_);
        return S_OK;
    }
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
        if (render_) {
            if (FAILED(script_->render_start)) return script_->render_start;
            {
                std::lock_guard lock(render_->mutex);
                render_->started = std::chrono::steady_clock::now();
            }
            std::lock_guard lock(script_->mutex);
            script_->rendering.push_back(id_);
            script_->lifecycle.push_back("render start " + narrow(id_));
            started_ = true;
            return S_OK;
        }
        if (FAILED(script_->start)) return script_->start;
        {
            std::lock_guard lock(script_->mutex);
            script_->started_id = id_;
            script_->lifecycle.push_back("capture start " + narrow(id_));
        }
        ++script_->starts;
        started_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (render_) {
            std::lock_guard lock(script_->mutex);
            auto& rendering = script_->rendering;
            if (started_) rendering.erase(std::find(rendering.begin(), rendering.end(), id_));
            script_->lifecycle.push_back("render stop " + narrow(id_));
        } else {
            ++script_->stops;
            note(*script_, "capture stop", id_);
        }
        started_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
        script_->event_handle = event;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
        if (render_ && IsEqualIID(iid, __uuidof(IAudioRenderClient))) {
            *out = static_cast<IAudioRenderClient*>(new FakeRenderClient(script_, render_));
            return S_OK;
        }
        if (render_ || !IsEqualIID(iid, __uuidof(IAudioCaptureClient))) return E_NOINTERFACE;
        *out = static_cast<IAudioCaptureClient*>(new FakeCaptureClient(script_, loopback_, id_));
        return S_OK;
    }

  private:
    HRESULT initialize_render(DWORD flags, REFERENCE_TIME duration,
                              const WAVEFORMATEXTENSIBLE& format) {
        if (FAILED(script_->render_initialize)) return script_->render_initialize;
        if (format.Format.nSamplesPerSec == 0 || format.Format.nBlockAlign == 0) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        {
            std::lock_guard lock(script_->mutex);
            script_->render_initialize_flags = flags;
            script_->render_format = format;
        }
        render_ = std::make_shared<RenderBuffer>();
        render_->rate = format.Format.nSamplesPerSec;
        render_->frame_bytes = format.Format.nBlockAlign;
        render_->frames = static_cast<UINT32>(duration * render_->rate / 10'000'000);
        return S_OK;
    }

    std::optional<FakeEndpoint> endpoint_;
    EDataFlow flow_;
    std::wstring id_;
    bool loopback_ = false;
    bool started_ = false;
    std::shared_ptr<RenderBuffer> render_;  // a render stream's, once initialised
};

class FakePropertyStore final : public FakeObject<IPropertyStore> {
  public:
    FakePropertyStore(std::shared_ptr<FakeScript> script, std::wstring name)
        : FakeObject(std::move(script)), name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        // An initialised PROPVARIANT is VT_EMPTY, so an unknown key or a missing name is a success
        // without a value, not an error.
        PropVariantInit(value);
        // Only the friendly name is known; the caller frees the string with PropVariantClear.
        if (!IsEqualPropertyKey(key, PKEY_Device_FriendlyName) || name_.empty()) return S_OK;
        // One more character for the terminator: "Line In" has 7, so 8 wide characters or 16 bytes
        // are copied.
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
    // `endpoint`: a listed endpoint; null for the script's own of `flow`, which has no id or
    // name.
    FakeDevice(std::shared_ptr<FakeScript> script, std::optional<FakeEndpoint> endpoint,
               EDataFlow flow)
        : FakeObject(std::move(script)), endpoint_(std::move(endpoint)), flow_(flow) {}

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
        *out = static_cast<IAudioClient*>(new FakeAudioClient(script_, endpoint_, flow_));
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
    EDataFlow flow_;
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
        *out = new FakeDevice(script_, endpoints_[index], endpoints_[index].flow);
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
        *out = new FakeDevice(script_, std::move(listed), flow);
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

std::vector<std::string> lifecycle_of(FakeScript& script) {
    std::lock_guard lock(script.mutex);
    return script.lifecycle;
}

EnumeratorFactory fake_enumerator(std::shared_ptr<FakeScript> script) {
    // The script is read when the factory is called, so a test may set create_enumerator after
    // building the backend. Each success gives a new enumerator whose one reference belongs to the
    // caller.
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
    // For 2 channels of 32 bits a frame is 2 * 32 / 8 = 8 bytes, which makes 384000 bytes a second
    // at 48000 Hz.
    format.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
    format.Format.cbSize = 22;
    // Zero stands for all bits of the container; 24 valid bits in 32 have to be passed explicitly.
    format.Samples.wValidBitsPerSample = valid_bits ? valid_bits : bits;
    format.SubFormat = is_float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

}  // namespace capture::platform::windows::test
