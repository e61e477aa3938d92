#pragma once

// An owning, move-only reference to a COM object: one AddRef'd pointer, released once.

#include <unknwn.h>

#include <utility>

namespace capture::platform::windows {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    explicit ComPtr(T* owned) noexcept : ptr_(owned) {}
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.ptr_, nullptr));
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    // A second reference to the same object.
    ComPtr share() const noexcept {
        if (ptr_) ptr_->AddRef();
        return ComPtr(ptr_);
    }

    void reset(T* owned = nullptr) noexcept {
        if (T* old = std::exchange(ptr_, owned)) old->Release();
    }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() noexcept {
        reset();
        return &ptr_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

  private:
    T* ptr_ = nullptr;
};

}  // namespace capture::platform::windows
