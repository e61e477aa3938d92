#pragma once

// COM's lifetime rules in RAII form.
//
// The device layer's objects are created on the caller's thread and may be released on another,
// so they keep the process's multithreaded apartment alive (MtaUsage) instead of initialising COM
// on a thread they do not own. Threads the backend starts itself enter the apartment for their
// whole life (ThreadApartment).

#include <windows.h>
// windows.h first: objbase.h needs its types.
#include <objbase.h>

#include <memory>
#include <utility>

namespace capture::platform::windows {

// Keeps the multithreaded apartment alive while held; any thread without an apartment of its own
// then uses it implicitly. Shared by every object that holds COM pointers.
class MtaUsage {
  public:
    // Null when COM could not be started (the reason in `*error`).
    static std::shared_ptr<MtaUsage> acquire(HRESULT* error);
    ~MtaUsage();
    MtaUsage(const MtaUsage&) = delete;
    MtaUsage& operator=(const MtaUsage&) = delete;

  private:
    explicit MtaUsage(CO_MTA_USAGE_COOKIE cookie) : cookie_(cookie) {}
    CO_MTA_USAGE_COOKIE cookie_;
};

// Enters the multithreaded apartment on the constructing thread and leaves it on destruction;
// both on the same thread.
class ThreadApartment {
  public:
    ThreadApartment() noexcept;
    ~ThreadApartment();
    ThreadApartment(const ThreadApartment&) = delete;
    ThreadApartment& operator=(const ThreadApartment&) = delete;

  private:
    bool entered_ = false;
};

// An owned kernel handle (an event), closed once.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) noexcept : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~OwnedHandle() { close(); }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

  private:
    void close() noexcept {
        if (handle_) CloseHandle(std::exchange(handle_, nullptr));
    }
    HANDLE handle_ = nullptr;
};

// An auto-reset event; empty when the system refuses one.
OwnedHandle make_event();

// Registers the calling thread with the multimedia class scheduler (MMCSS) for audio work while
// held; a refusal leaves the thread at its normal priority.
class MmcssRegistration {
  public:
    explicit MmcssRegistration(const wchar_t* task) noexcept;
    ~MmcssRegistration();
    MmcssRegistration(const MmcssRegistration&) = delete;
    MmcssRegistration& operator=(const MmcssRegistration&) = delete;
    bool registered() const noexcept { return handle_ != nullptr; }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace capture::platform::windows
