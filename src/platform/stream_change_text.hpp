#pragma once

#include <string>
#include <string_view>

#include "platform/system_audio.hpp"

namespace capture::platform {

// The line a system-audio keeper prints (or hands to FollowOptions::on_change) once its stream
// records `sink` again after `why`, in the backend's own name: "pulse system audio follows the
// default output: headset".
std::string stream_change_text(std::string_view backend, const std::string& sink, StreamChange why);

}  // namespace capture::platform
