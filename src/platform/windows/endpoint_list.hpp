#pragma once

// The active endpoints of one direction as `--list-devices` shows them, and the one a person
// names with `--mic` or `--sys`.
//
// Each endpoint is listed under its friendly name ("Microphone (USB Audio Device)"), with its
// endpoint id ("{0.0.1.00000000}.{guid}") as the id that chooses it as well. Friendly names can
// repeat (two microphones of the same model); the listing is sorted by friendly name, then by
// endpoint id, and the second and later endpoints of a name are listed as "NAME #2", "NAME #3",
// so every name chooses exactly one endpoint and the same set of endpoints is always named alike.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_input.hpp"
#include "platform/windows/com_runtime.hpp"
#include "platform/windows/endpoints.hpp"

namespace capture::platform::windows {

struct ListedEndpoint {
    ComPtr<IMMDevice> device;
    DeviceInfo info;
};

// The endpoints of `flow` in DEVICE_STATE_ACTIVE, named and sorted as above, the default of the
// console role marked. An endpoint whose mix format cannot be read is listed with rate 0 and
// format "unknown"; one without an id (gone meanwhile) is left out. Error: the failed step and
// the system's text.
// The id of the flow's default endpoint (console role), in UTF-8; empty when there is none or it
// has no id.
std::string default_endpoint_id(IMMDeviceEnumerator& enumerator, EDataFlow flow);

std::expected<std::vector<ListedEndpoint>, std::string> list_endpoints(
    IMMDeviceEnumerator& enumerator, EDataFlow flow);

// The endpoint `wanted` chooses (its name, its id or a friendly name only it has); null when
// none does.
ComPtr<IMMDevice> take_endpoint(std::vector<ListedEndpoint>& endpoints, std::string_view wanted);

// The apartment and an enumerator, for queries on the caller's thread. Declared in this order:
// the enumerator goes before the apartment.
struct EnumeratorSession {
    std::shared_ptr<MtaUsage> mta;
    ComPtr<IMMDeviceEnumerator> enumerator;
};
// Error: the failed step and the system's text.
std::expected<EnumeratorSession, std::string> open_enumerator(const EnumeratorFactory& factory);

// list_endpoints' device infos alone, through an enumerator of the factory's.
std::expected<std::vector<DeviceInfo>, std::string> listed_devices(const EnumeratorFactory& factory,
                                                                   EDataFlow flow);

}  // namespace capture::platform::windows
