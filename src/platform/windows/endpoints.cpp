/*
 * Connects to the Windows audio device API through COM, returning each call's HRESULT to the
 * caller.
 */
#include "platform/windows/endpoints.hpp"

namespace capture::platform::windows {

// Nothing is created until the returned callable runs, so COM must be available by then, as
// open_enumerator ensures.
EnumeratorFactory system_enumerator() {
    return [](IMMDeviceEnumerator** enumerator) {
        return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator));
    };
}

HRESULT activate_audio_client(IMMDevice& device, ComPtr<IAudioClient>& client) {
    return device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
}

}  // namespace capture::platform::windows
