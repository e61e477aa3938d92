#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace capture::echo {

// The canceller libraries the stage can wrap. Which ones a build holds depends on what was found
// when it was configured (src/echo/).
enum class EchoLibrary : std::uint8_t { speex, webrtc };

std::string_view library_name(EchoLibrary library) noexcept;

// What follows the linear filter in WebRTC's canceller, which pulls down the echo the filter left
// (speexdsp's engine has its one suppressor). `adaptive`, the recorder's: the library's own until
// the filter alone takes 15 dB of echo out after a reset, then a gentler one, and none at all
// while the near end talks over the echo (the filter then holds still); `library`: the library's
// own throughout; `none`: the filter alone.
enum class Suppressor : std::uint8_t { adaptive, library, none };

// One adaptive echo canceller: frame by frame, the microphone with what the reference left in it
// taken out. Mixer thread only; process() allocates nothing; move-only through its owner.
class EchoEngine {
  public:
    virtual ~EchoEngine() = default;
    // Samples of one frame (10 ms at the engine's rate).
    virtual std::size_t frame_size() const noexcept = 0;
    // `mic`, `ref` and `out` hold frame_size() samples in [-1, 1]; `ref` is what was played
    // when `mic` was captured, shifted by whatever delay the caller already took out.
    virtual void process(const float* mic, const float* ref, float* out) noexcept = 0;
    // Forgets the echo path: the next frame starts adapting from nothing. May allocate.
    virtual void reset() = 0;
};

// The engine of `library` at `rate`, its filter `tail_ms` long; the error says why there is none
// (not in this build, or a rate the library refuses).
std::expected<std::unique_ptr<EchoEngine>, std::string> make_echo_engine(
    EchoLibrary library, std::uint32_t rate, std::uint32_t tail_ms,
    Suppressor suppressor = Suppressor::adaptive);

// The library the recorder uses, and whether this build holds it.
EchoLibrary default_echo_library() noexcept;
bool echo_library_available(EchoLibrary library) noexcept;

}  // namespace capture::echo
