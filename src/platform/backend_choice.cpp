#include "platform/backend_choice.hpp"

#include <utility>

namespace capture::platform {

namespace {

std::string& request() {
    static std::string value;
    return value;
}

}  // namespace

void request_backend(std::string name) {
    request() = std::move(name);
}

const std::string& requested_backend() noexcept {
    return request();
}

std::string_view choose_linux_backend(std::string_view requested,
                                      const std::function<bool()>& pipewire_serves_audio) {
    if (requested == "pulse") return "pulse";
    return pipewire_serves_audio() ? "pipewire" : "pulse";
}

}  // namespace capture::platform
