#include "app/device_choice.hpp"

#include "platform/device_choice.hpp"
#include "util/quoted_literal.hpp"

namespace capture::app {
namespace {

// A device's text as an error line shows it: escaped and capped, as the device list shows it.
std::string shown(std::string_view text) {
    return terminal_text(text, 200);
}

}  // namespace

std::optional<std::string> device_choice_error(std::string_view option, std::string_view wanted,
                                               const std::vector<Device>& known) {
    if (wanted.empty()) return std::nullopt;
    const auto chosen = platform::choose_device(known, wanted);
    if (chosen) return std::nullopt;
    std::string names;
    const auto& candidates = chosen.error().candidates;
    if (!candidates.empty()) {
        for (std::size_t i : candidates) {
            names += (names.empty() ? "" : ", ") + shown(known[i].name);
        }
        return std::string(option) + ": \"" + shown(wanted) + "\" describes " +
               std::to_string(candidates.size()) + " devices; choose one by its name: " + names;
    }
    for (const Device& d : known) names += (names.empty() ? "" : ", ") + shown(d.name);
    return std::string(option) + ": unknown device \"" + shown(wanted) +
           "\"; known: " + (names.empty() ? "none" : names);
}

}  // namespace capture::app
