/*
 * Maps the state of microphone permission to either no error, which lets capture go on, or a text
 * that mostly tells the person where to grant access. An unanswered prompt has its own text, built
 * from the same timeout constant that bounds the wait, so the number shown follows the constant.
 */
#include "platform/macos/portable/mic_access.hpp"

#include "platform/device_errors.hpp"

namespace capture::platform {
namespace {

constexpr const char* kWhere = "System Settings > Privacy & Security > Microphone";

}  // namespace

// The switch has no default, so a compiler can warn when a new state is left out.
std::optional<std::string> mic_access_error(MicAccess access) {
    switch (access) {
        case MicAccess::Authorized:
            return std::nullopt;
        case MicAccess::Denied:
            return device_errors::backend_specific(
                std::string("microphone access is denied; allow it for this program (or the "
                            "terminal that runs it) in ") +
                kWhere + " and run again");
        case MicAccess::Restricted:
            return device_errors::backend_specific(
                std::string("microphone access is restricted on this Mac (by a configuration "
                            "profile or parental controls); an administrator can allow it in ") +
                kWhere);
        case MicAccess::NotDetermined:
            return device_errors::backend_specific(
                std::string("microphone access was not granted; allow it in ") + kWhere +
                " and run again");
    }
    // Reached only by a value that matches no enumerator, such as an integer cast to MicAccess.
    return device_errors::backend_specific("unknown microphone authorisation state");
}

// With the constant at 60 this reads "within 60 s".
std::string mic_access_timeout_error() {
    return device_errors::backend_specific("no answer to the microphone access request within " +
                                           std::to_string(kMicAccessAnswerTimeout.count()) +
                                           " s; allow it in " + kWhere + " and run again");
}

}  // namespace capture::platform
