#include "platform/pipewire/device_error_texts.hpp"

#include "platform/device_errors.hpp"

namespace capture::platform::pipewire {

std::string device_error_text(DeviceStep step, bool device_gone, const std::string& reason) {
    if (device_gone) {
        return std::string(step == DeviceStep::Play ? device_errors::kPlayDeviceNotAvailable
                                                    : device_errors::kDeviceNotAvailable);
    }
    return device_errors::backend_specific(reason);
}

}  // namespace capture::platform::pipewire
