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

}  // namespace capture::platform
