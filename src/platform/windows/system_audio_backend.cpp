#include "platform/windows/system_audio_backend.hpp"

#include <utility>

#include "platform/windows/com_runtime.hpp"
#include "platform/windows/endpoint_list.hpp"
#include "platform/windows/hresult_text.hpp"
#include "platform/windows/loopback_keeper.hpp"

namespace capture::platform::windows {

WasapiSystemAudio::WasapiSystemAudio(EnumeratorFactory enumerator, LoopbackTiming timing)
    : enumerator_(std::move(enumerator)), timing_(timing) {}

std::expected<std::vector<DeviceInfo>, std::string> WasapiSystemAudio::output_devices() {
    return listed_devices(enumerator_, eRender);
}

std::expected<std::unique_ptr<SystemAudioStream>, std::string> WasapiSystemAudio::start_following(
    const std::string& device, std::unique_ptr<AudioSink> sink, FollowOptions follow) {
    LoopbackKeeper::Setup setup;
    HRESULT hr = S_OK;
    setup.mta = MtaUsage::acquire(&hr);
    if (!setup.mta) {
        return std::unexpected("COM initialisation failed: " + hresult_text(hr));
    }
    hr = enumerator_(setup.enumerator.put());
    if (FAILED(hr)) {
        return std::unexpected("Creating the audio device enumerator failed: " + hresult_text(hr));
    }
    setup.sink = std::move(sink);
    setup.chosen = device;
    setup.timing = timing_;
    setup.follow_default = follow.follow;
    setup.reconnect = follow.reconnect;
    setup.on_change = std::move(follow.on_change);
    setup.on_reopening = std::move(follow.on_reopening);
    setup.on_lost = std::move(follow.on_lost);
    auto keeper = LoopbackKeeper::start(std::move(setup));
    if (!keeper) return std::unexpected(std::move(keeper.error()));
    return std::unique_ptr<SystemAudioStream>(std::move(*keeper));
}

}  // namespace capture::platform::windows
