#pragma once

// Following the system's default endpoint: an IMMNotificationClient registered with the device
// enumerator that calls back when the default endpoint of one direction (console role) changes.

#include <functional>
#include <memory>

#include "platform/audio_input.hpp"
#include "platform/windows/com_ptr.hpp"
#include "platform/windows/com_runtime.hpp"
#include "platform/windows/endpoints.hpp"

namespace capture::platform::windows {

class DefaultDeviceWatch final : public Subscription {
  public:
    // From now on `changed` runs, on a thread of the audio service's, whenever the default
    // endpoint of `flow` changes (also when there is no longer any). Null when the enumerator
    // refuses the registration.
    static std::unique_ptr<DefaultDeviceWatch> start(std::shared_ptr<MtaUsage> mta,
                                                     ComPtr<IMMDeviceEnumerator> enumerator,
                                                     EDataFlow flow, std::function<void()> changed);
    // Unregisters; no call of `changed` runs after it returns.
    ~DefaultDeviceWatch() override;
    DefaultDeviceWatch(const DefaultDeviceWatch&) = delete;
    DefaultDeviceWatch& operator=(const DefaultDeviceWatch&) = delete;

    class Client;

  private:
    DefaultDeviceWatch(std::shared_ptr<MtaUsage> mta, ComPtr<IMMDeviceEnumerator> enumerator,
                       ComPtr<Client> client);

    // Declared first: the apartment outlives the COM pointers.
    std::shared_ptr<MtaUsage> mta_;
    ComPtr<IMMDeviceEnumerator> enumerator_;
    ComPtr<Client> client_;
};

}  // namespace capture::platform::windows
