/*
 * Replaces the program's global operator new and delete with versions over malloc and free that
 * can count allocations. Each allocation passes through one counting function, which feeds a
 * per-thread count for AllocationScope and a process-wide count switched by set_global_counting.
 * Frees are not counted.
 */
#include "realtime/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_counting = false;
thread_local std::size_t t_count = 0;
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_count{0};

void note_allocation() {
    if (t_counting) ++t_count;
    // Relaxed order is enough, as the counter guards no other data.
    if (g_counting.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
    note_allocation();
    // malloc(0) may return null, which would be taken for a failure below.
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    note_allocation();
    const auto a = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment, as aligned_alloc may require: 100 bytes at 64
    // become 163 / 64 * 64 = 128.
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    // Memory from aligned_alloc goes back through plain free as well.
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace capture::test {

// The count belongs to the thread, not the object, so an inner scope would restart it and end the
// counting for the outer one.
AllocationScope::AllocationScope() {
    t_count = 0;
    t_counting = true;
}
AllocationScope::~AllocationScope() {
    t_counting = false;
}
std::size_t AllocationScope::count() const {
    return t_count;
}

void reset_global_allocations() {
    g_count.store(0);
}
std::size_t global_allocations() {
    return g_count.load();
}
void set_global_counting(bool on) {
    g_counting.store(on);
}

}  // namespace capture::test
