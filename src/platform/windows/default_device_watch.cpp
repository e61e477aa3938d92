#include "platform/windows/default_device_watch.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace capture::platform::windows {

// The notification object the enumerator holds a reference to. The enumerator may call it from
// its own threads until unregistration, and may keep its reference a while longer: `detach`
// makes sure nothing runs `changed` afterwards.
class DefaultDeviceWatch::Client final : public IMMNotificationClient {
  public:
    Client(EDataFlow flow, std::function<void()> changed)
        : flow_(flow), changed_(std::move(changed)) {}

    // Waits for a call in progress, then drops `changed`.
    void detach() {
        std::lock_guard lock(mutex_);
        changed_ = nullptr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) ||
            IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
            *object = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                     LPCWSTR /*id*/) override {
        // The console role is the one the streams open; the others change along with it or
        // concern other kinds of application.
        if (flow != flow_ || role != eConsole) return S_OK;
        std::lock_guard lock(mutex_);
        if (changed_) changed_();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
        return S_OK;
    }

  private:
    ~Client() = default;

    std::atomic<ULONG> references_{1};
    const EDataFlow flow_;
    std::mutex mutex_;
    std::function<void()> changed_;
};

std::unique_ptr<DefaultDeviceWatch> DefaultDeviceWatch::start(
    std::shared_ptr<MtaUsage> mta, ComPtr<IMMDeviceEnumerator> enumerator, EDataFlow flow,
    std::function<void()> changed) {
    if (!mta || !enumerator || !changed) return nullptr;
    ComPtr<Client> client(new Client(flow, std::move(changed)));
    if (FAILED(enumerator->RegisterEndpointNotificationCallback(client.get()))) return nullptr;
    return std::unique_ptr<DefaultDeviceWatch>(
        new DefaultDeviceWatch(std::move(mta), std::move(enumerator), std::move(client)));
}

DefaultDeviceWatch::DefaultDeviceWatch(std::shared_ptr<MtaUsage> mta,
                                       ComPtr<IMMDeviceEnumerator> enumerator,
                                       ComPtr<Client> client)
    : mta_(std::move(mta)), enumerator_(std::move(enumerator)), client_(std::move(client)) {}

DefaultDeviceWatch::~DefaultDeviceWatch() {
    enumerator_->UnregisterEndpointNotificationCallback(client_.get());
    client_->detach();
}

}  // namespace capture::platform::windows
