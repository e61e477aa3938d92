#pragma once

#include <cstdint>
#include <memory>

#include "capture/echo/echo_engine.hpp"

namespace capture::echo {

// How far speexdsp's residual echo suppressor pulls the echo down, alone and under double talk.
inline constexpr int kSpeexSuppressDb = -40;
inline constexpr int kSpeexSuppressActiveDb = -15;

// Each defined only in a build that holds its library.
std::unique_ptr<EchoEngine> make_speex_engine(std::uint32_t rate, std::uint32_t tail_ms);
std::unique_ptr<EchoEngine> make_webrtc_engine(std::uint32_t rate, Suppressor suppressor);

}  // namespace capture::echo
