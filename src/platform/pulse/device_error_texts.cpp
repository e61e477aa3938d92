#include "platform/pulse/device_error_texts.hpp"

#include <pulse/def.h>

#include "platform/device_errors.hpp"
#include "platform/pulse/connection.hpp"

namespace capture::platform::pulse {

std::string device_error_text(DeviceStep step, int error) {
    // The source is gone (unloaded, unplugged), or the server killed the stream because a stream
    // that may not move has no device left.
    const bool device_gone = error == PA_ERR_NOENTITY || error == PA_ERR_KILLED;
    if (device_gone) {
        return std::string(step == DeviceStep::Play ? device_errors::kPlayDeviceNotAvailable
                                                    : device_errors::kDeviceNotAvailable);
    }
    if (step == DeviceStep::Build) {
        if (error == PA_ERR_NOTSUPPORTED) {
            return std::string(device_errors::kStreamConfigNotSupported);
        }
        if (error == PA_ERR_INVALID) return std::string(device_errors::kInvalidArgument);
    }
    return device_errors::backend_specific(error_text(error));
}

}  // namespace capture::platform::pulse
