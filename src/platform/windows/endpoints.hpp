#pragma once

// Reaching the system's audio endpoints: the device enumerator (injectable, so tests hand in
// fakes) and activation of an endpoint's audio client.

#include <windows.h>
// windows.h first: the audio headers need its types.
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <functional>

#include "platform/windows/com_ptr.hpp"

namespace capture::platform::windows {

// Makes a device enumerator; called with the multithreaded apartment held.
using EnumeratorFactory = std::function<HRESULT(IMMDeviceEnumerator** enumerator)>;

// The system's own enumerator (CoCreateInstance of MMDeviceEnumerator).
EnumeratorFactory system_enumerator();

// The endpoint's audio client.
HRESULT activate_audio_client(IMMDevice& device, ComPtr<IAudioClient>& client);

// The shared-mode mix format, owned by the caller's unique pointer (freed with CoTaskMemFree).
struct CoTaskMemFreer {
    void operator()(void* memory) const noexcept { CoTaskMemFree(memory); }
};

}  // namespace capture::platform::windows
