#pragma once

#include <cstddef>

namespace capture::test {

// Counts calls of the global operator new made on the calling thread while a scope is active.
class AllocationScope {
  public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    std::size_t count() const;
};

// Allocations counted on any thread since the last reset (for callbacks run on other threads).
void reset_global_allocations();
std::size_t global_allocations();
void set_global_counting(bool on);

}  // namespace capture::test
