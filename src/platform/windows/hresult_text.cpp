/*
 * Turns HRESULT codes into text for people. hresult_text looks in the table of audio client names
 * first, then asks the system, and puts the code in hex behind either. device_error_text sorts a
 * code from the most specific meaning to the least: endpoint gone, access denied, the two codes
 * that matter while building a stream, then the generic text. The functions share no changing
 * state, so they need no order of calls.
 */
#include "platform/windows/hresult_text.hpp"

#include <audioclient.h>

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/device_errors.hpp"

namespace capture::platform::windows {

namespace {

// The audio client's codes (facility 0x889): FormatMessage knows none of them.
constexpr std::array<std::pair<HRESULT, std::string_view>, 22> kAudioClientCodes{{
    {AUDCLNT_E_NOT_INITIALIZED, "AUDCLNT_E_NOT_INITIALIZED"},
    {AUDCLNT_E_ALREADY_INITIALIZED, "AUDCLNT_E_ALREADY_INITIALIZED"},
    {AUDCLNT_E_WRONG_ENDPOINT_TYPE, "AUDCLNT_E_WRONG_ENDPOINT_TYPE"},
    {AUDCLNT_E_DEVICE_INVALIDATED, "AUDCLNT_E_DEVICE_INVALIDATED"},
    {AUDCLNT_E_NOT_STOPPED, "AUDCLNT_E_NOT_STOPPED"},
    {AUDCLNT_E_BUFFER_TOO_LARGE, "AUDCLNT_E_BUFFER_TOO_LARGE"},
    {AUDCLNT_E_OUT_OF_ORDER, "AUDCLNT_E_OUT_OF_ORDER"},
    {AUDCLNT_E_UNSUPPORTED_FORMAT, "AUDCLNT_E_UNSUPPORTED_FORMAT"},
    {AUDCLNT_E_INVALID_SIZE, "AUDCLNT_E_INVALID_SIZE"},
    {AUDCLNT_E_DEVICE_IN_USE, "AUDCLNT_E_DEVICE_IN_USE"},
    {AUDCLNT_E_BUFFER_OPERATION_PENDING, "AUDCLNT_E_BUFFER_OPERATION_PENDING"},
    {AUDCLNT_E_THREAD_NOT_REGISTERED, "AUDCLNT_E_THREAD_NOT_REGISTERED"},
    {AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED, "AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED"},
    {AUDCLNT_E_ENDPOINT_CREATE_FAILED, "AUDCLNT_E_ENDPOINT_CREATE_FAILED"},
    {AUDCLNT_E_SERVICE_NOT_RUNNING, "AUDCLNT_E_SERVICE_NOT_RUNNING"},
    {AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED, "AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED"},
    {AUDCLNT_E_EVENTHANDLE_NOT_SET, "AUDCLNT_E_EVENTHANDLE_NOT_SET"},
    {AUDCLNT_E_INCORRECT_BUFFER_SIZE, "AUDCLNT_E_INCORRECT_BUFFER_SIZE"},
    {AUDCLNT_E_BUFFER_SIZE_ERROR, "AUDCLNT_E_BUFFER_SIZE_ERROR"},
    {AUDCLNT_E_CPUUSAGE_EXCEEDED, "AUDCLNT_E_CPUUSAGE_EXCEEDED"},
    {AUDCLNT_E_BUFFER_ERROR, "AUDCLNT_E_BUFFER_ERROR"},
    {AUDCLNT_E_RESOURCES_INVALIDATED, "AUDCLNT_E_RESOURCES_INVALIDATED"},
}};

// The system's message for the code, without its trailing line break; empty when it has none.
std::string system_message(HRESULT hr) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text itself and stores its
    // address through the buffer argument, hence the cast of a pointer to a pointer.
    // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are passed for
    // them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) {
        // The first call only measures. Because the length is passed explicitly, the terminator is
        // not counted, and the string gets exactly the bytes of the message.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr,
                                              0, nullptr, nullptr);
        if (bytes > 0) {
            text.resize(static_cast<std::size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes,
                                nullptr, nullptr);
        }
    }
    // The buffer came from the system's local heap, so it is freed with LocalFree and not with
    // delete or CoTaskMemFree.
    if (buffer) LocalFree(buffer);
    // System messages end in a line break; cut off here, the hex code can follow on the same line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string hex(HRESULT hr) {
    char digits[16];
    // The cast keeps a failure code, which is negative as a HRESULT, at eight digits:
    // E_ACCESSDENIED gives 0x80070005, ten characters and a terminator in the sixteen available.
    std::snprintf(digits, sizeof digits, "0x%08lX", static_cast<unsigned long>(hr));
    return digits;
}

}  // namespace

std::string hresult_text(HRESULT hr) {
    for (const auto& [code, name] : kAudioClientCodes) {
        if (code == hr) return std::string(name) + " (" + hex(hr) + ")";
    }
    std::string message = system_message(hr);
    if (message.empty()) message = "unknown error";
    return message + " (" + hex(hr) + ")";
}

std::string mic_access_denied_text(HRESULT hr) {
    return "microphone access is turned off for this program: allow it in Settings > Privacy & "
           "security > Microphone (\"Let desktop apps access your microphone\"), then run it "
           "again (" +
           hresult_text(hr) + ")";
}

bool is_device_gone(HRESULT hr) noexcept {
    return hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == AUDCLNT_E_RESOURCES_INVALIDATED ||
           hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) ||
           hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

std::string device_error_text(DeviceStep step, HRESULT hr) {
    // Tested before the step is looked at, so a vanished device reads the same while configuring,
    // building or streaming; only Play has its own wording.
    if (is_device_gone(hr)) {
        return std::string(step == DeviceStep::Play ? device_errors::kPlayDeviceNotAvailable
                                                    : device_errors::kDeviceNotAvailable);
    }
    if (hr == E_ACCESSDENIED) return device_errors::backend_specific(mic_access_denied_text(hr));
    // Only building a stream gives these codes a text of their own. E_INVALIDARG from a running
    // stream falls through to the generic text, which keeps its hex code.
    if (step == DeviceStep::Build) {
        if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT) {
            return std::string(device_errors::kStreamConfigNotSupported);
        }
        if (hr == E_INVALIDARG) return std::string(device_errors::kInvalidArgument);
    }
    return device_errors::backend_specific(hresult_text(hr));
}

}  // namespace capture::platform::windows
