/*
 * Ties COM, event and MMCSS calls to object lifetimes: constructors or factories acquire, and
 * destructors give back only what was obtained.
 */
#include "platform/windows/com_runtime.hpp"

#include <avrt.h>
#include <objbase.h>

namespace capture::platform::windows {

std::shared_ptr<MtaUsage> MtaUsage::acquire(HRESULT* error) {
    CO_MTA_USAGE_COOKIE cookie{};
    const HRESULT hr = CoIncrementMTAUsage(&cookie);
    if (FAILED(hr)) {
        if (error) *error = hr;
        return nullptr;
    }
    return std::shared_ptr<MtaUsage>(new MtaUsage(cookie));
}

MtaUsage::~MtaUsage() {
    CoDecrementMTAUsage(cookie_);
}

// S_FALSE, for a thread already in the apartment, also counts as entered, since it too needs a
// matching CoUninitialize. A refused entry must not be balanced.
ThreadApartment::ThreadApartment() noexcept
    : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}

ThreadApartment::~ThreadApartment() {
    if (entered_) CoUninitialize();
}

OwnedHandle make_event() {
    return OwnedHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

MmcssRegistration::MmcssRegistration(const wchar_t* task) noexcept {
    DWORD index = 0;
    handle_ = AvSetMmThreadCharacteristicsW(task, &index);
}

MmcssRegistration::~MmcssRegistration() {
    if (handle_) AvRevertMmThreadCharacteristics(handle_);
}

}  // namespace capture::platform::windows
