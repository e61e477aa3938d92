#pragma once

// Keeps the machine from idle sleep while a capture stream runs: an idle Mac that goes to
// sleep stops capture, and a call being recorded leaves the keyboard and mouse idle. Held by
// each stream object, released with it.

#include <cstdint>

namespace capture::platform::macos {

class PowerAssertion {
  public:
    // Asks for the assertion; a refusal leaves the stream running without it (the machine may
    // then sleep), and nothing to release.
    PowerAssertion();
    ~PowerAssertion();
    PowerAssertion(const PowerAssertion&) = delete;
    PowerAssertion& operator=(const PowerAssertion&) = delete;

    bool held() const noexcept { return held_; }

  private:
    std::uint32_t id_ = 0;
    bool held_ = false;
};

}  // namespace capture::platform::macos
