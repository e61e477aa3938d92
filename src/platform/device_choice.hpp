#pragma once

// Choosing a device by what a listing shows of it: its name, its id, or its description where
// only one device has it. One rule for every backend and for the programs' own checks, so that
// whatever a device list prints beside a device chooses that device.

#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

namespace capture::platform {

// Why nothing was chosen: the devices that share the text as their description (their indexes,
// in listing order), or none when no device shows it at all.
struct DeviceChoiceFailure {
    std::vector<std::size_t> candidates;
};

// The index of the device `wanted` chooses among `devices` (any type with `name`, `id` and
// `description`): an id first (unique, made by the system, and kept across restarts where one is
// shown), then a name, then a description that only one device has. An empty text chooses
// nothing: it stands for the default device elsewhere.
template <class Listed>
std::expected<std::size_t, DeviceChoiceFailure> choose_device(const std::vector<Listed>& devices,
                                                              std::string_view wanted) {
    DeviceChoiceFailure failure;
    if (wanted.empty()) return std::unexpected(std::move(failure));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].id.empty() && devices[i].id == wanted) return i;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name == wanted) return i;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].description == wanted) failure.candidates.push_back(i);
    }
    if (failure.candidates.size() == 1) return failure.candidates.front();
    return std::unexpected(std::move(failure));
}

}  // namespace capture::platform
