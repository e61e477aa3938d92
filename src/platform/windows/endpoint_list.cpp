#include "platform/windows/endpoint_list.hpp"

#include <propidl.h>
#include <propsys.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "platform/device_choice.hpp"
#include "platform/windows/hresult_text.hpp"
#include "platform/windows/wave_format.hpp"

// Last: defines the property keys here rather than expecting them from a library (mingw's
// import libraries do not carry them).
#include <initguid.h>
// initguid.h first: it makes the header define the keys.
#include <functiondiscoverykeys_devpkey.h>

namespace capture::platform::windows {

namespace {

std::string utf8(const wchar_t* text) {
    if (!text) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator because the length passed is -1: "abc" gives 4, an empty
    // string 1 and a failed conversion 0.
    if (bytes <= 1) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();  // the terminator
    return out;
}

std::string endpoint_id(IMMDevice& device) {
    wchar_t* id = nullptr;
    if (FAILED(device.GetId(&id)) || !id) return {};
    // GetId allocates the string with the COM task allocator, so it has to be freed the same way.
    const std::unique_ptr<wchar_t, CoTaskMemFreer> owned(id);
    return utf8(id);
}

// PKEY_Device_FriendlyName from the endpoint's property store; empty when it has none.
std::string friendly_name(IMMDevice& device) {
    ComPtr<IPropertyStore> store;
    if (FAILED(device.OpenPropertyStore(STGM_READ, store.put())) || !store) return {};
    PROPVARIANT value;
    PropVariantInit(&value);
    std::string name;
    // The store can succeed with an empty value, so the type is checked before the string member
    // is read.
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR) {
        name = utf8(value.pwszVal);
    }
    PropVariantClear(&value);
    return name;
}

// Rate, channels and sample format ("f32", "i16", ...) of the endpoint's shared-mode mix format.
void read_mix_format(IMMDevice& device, DeviceInfo& info) {
    // Set first, so that each early return below leaves a defined format.
    info.format = "unknown";
    ComPtr<IAudioClient> client;
    if (FAILED(activate_audio_client(device, client))) return;
    WAVEFORMATEX* raw = nullptr;
    const HRESULT hr = client->GetMixFormat(&raw);
    // Owned before the result is checked, so each way out frees it.
    const std::unique_ptr<WAVEFORMATEX, CoTaskMemFreer> format(raw);
    if (FAILED(hr) || !format) return;
    info.sample_rate = format->nSamplesPerSec;
    info.channels = format->nChannels;
    // A sample format that is not recognised keeps "unknown", but the rate and channels are still
    // filled in.
    if (const auto sample = wave_sample_format(*format)) {
        info.format = sample_format_name(*sample);
        for (char& c : info.format) {
            // std::tolower is undefined for negative values other than EOF, hence the cast through
            // unsigned char.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
}

// Sorted by friendly name, then id; later endpoints of a repeated name get " #2", " #3", ...
void name_endpoints(std::vector<ListedEndpoint>& endpoints) {
    // The id breaks ties, so the numbering does not depend on the order in which the system lists
    // the endpoints.
    std::sort(endpoints.begin(), endpoints.end(), [](const auto& a, const auto& b) {
        if (a.info.description != b.info.description) {
            return a.info.description < b.info.description;
        }
        return a.info.id < b.info.id;
    });
    for (std::size_t i = 0; i < endpoints.size();) {
        // [i, end) is a run of equal friendly names, adjacent thanks to the sort. For "Mic",
        // "Mic", "Speakers" the first run is [0, 2): k = 0 stays "Mic", k = 1 becomes "Mic #2",
        // and the next run starts at 2.
        std::size_t end = i + 1;
        while (end < endpoints.size() &&
               endpoints[end].info.description == endpoints[i].info.description) {
            ++end;
        }
        for (std::size_t k = i; k < end; ++k) {
            DeviceInfo& info = endpoints[k].info;
            // An endpoint without a friendly name goes by its id.
            info.name = info.description.empty() ? info.id : info.description;
            if (k > i && !info.description.empty()) info.name += " #" + std::to_string(k - i + 1);
        }
        i = end;
    }
}

}  // namespace

std::string default_endpoint_id(IMMDeviceEnumerator& enumerator, EDataFlow flow) {
    ComPtr<IMMDevice> device;
    if (FAILED(enumerator.GetDefaultAudioEndpoint(flow, eConsole, device.put())) || !device) {
        return {};
    }
    return endpoint_id(*device);
}

std::expected<std::vector<ListedEndpoint>, std::string> list_endpoints(
    IMMDeviceEnumerator& enumerator, EDataFlow flow) {
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.put());
    if (SUCCEEDED(hr) && !collection) hr = E_POINTER;
    if (FAILED(hr)) {
        return std::unexpected("IMMDeviceEnumerator::EnumAudioEndpoints failed: " +
                               hresult_text(hr));
    }
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) {
        return std::unexpected("IMMDeviceCollection::GetCount failed: " + hresult_text(hr));
    }
    const std::string default_endpoint = default_endpoint_id(enumerator, flow);
    std::vector<ListedEndpoint> endpoints;
    for (UINT i = 0; i < count; ++i) {
        ListedEndpoint endpoint;
        // An endpoint removed since the collection was made is left out.
        if (FAILED(collection->Item(i, endpoint.device.put())) || !endpoint.device) continue;
        endpoint.info.id = endpoint_id(*endpoint.device);
        if (endpoint.info.id.empty()) continue;
        endpoint.info.description = friendly_name(*endpoint.device);
        read_mix_format(*endpoint.device, endpoint.info);
        endpoint.info.is_default = endpoint.info.id == default_endpoint;
        endpoints.push_back(std::move(endpoint));
    }
    name_endpoints(endpoints);
    return endpoints;
}

ComPtr<IMMDevice> take_endpoint(std::vector<ListedEndpoint>& endpoints, std::string_view wanted) {
    std::vector<DeviceInfo> listed;
    listed.reserve(endpoints.size());
    for (const ListedEndpoint& endpoint : endpoints) listed.push_back(endpoint.info);
    const auto chosen = choose_device(listed, wanted);
    if (!chosen) return {};
    return std::move(endpoints[*chosen].device);
}

std::expected<EnumeratorSession, std::string> open_enumerator(const EnumeratorFactory& factory) {
    EnumeratorSession session;
    HRESULT hr = S_OK;
    // The apartment has to exist before the factory creates a COM object.
    session.mta = MtaUsage::acquire(&hr);
    if (!session.mta) return std::unexpected("COM initialisation failed: " + hresult_text(hr));
    hr = factory(session.enumerator.put());
    if (SUCCEEDED(hr) && !session.enumerator) hr = E_POINTER;
    if (FAILED(hr)) {
        return std::unexpected("Creating the audio device enumerator failed: " + hresult_text(hr));
    }
    return session;
}

std::expected<std::vector<DeviceInfo>, std::string> listed_devices(const EnumeratorFactory& factory,
                                                                   EDataFlow flow) {
    // Declared before the endpoints so that it is destroyed after them: their device references
    // are released while the apartment is still held.
    auto session = open_enumerator(factory);
    if (!session) return std::unexpected(std::move(session.error()));
    auto endpoints = list_endpoints(*session->enumerator, flow);
    if (!endpoints) return std::unexpected(std::move(endpoints.error()));
    std::vector<DeviceInfo> infos;
    infos.reserve(endpoints->size());
    for (ListedEndpoint& endpoint : *endpoints) infos.push_back(std::move(endpoint.info));
    return infos;
}

}  // namespace capture::platform::windows
