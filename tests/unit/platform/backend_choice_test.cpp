#include "platform/backend_choice.hpp"

#include <gtest/gtest.h>

#include <string>

namespace capture::platform {
namespace {

TEST(LinuxBackendChoice, PipeWireWhereItServesAudioUnlessPulseIsAskedFor) {
    struct Case {
        const char* requested;
        bool serves;
        const char* chosen;
        bool asked;  // whether PipeWire's daemon was asked at all
    };
    const Case cases[] = {
        {"", true, "pipewire", true},
        {"", false, "pulse", true},
        {"pipewire", true, "pipewire", true},
        // Asked for with no daemon that serves audio: PulseAudio, which may still be there.
        {"pipewire", false, "pulse", true},
        // Forced: no probe, so a PipeWire that is slow to answer costs nothing.
        {"pulse", true, "pulse", false},
        {"pulse", false, "pulse", false},
    };
    for (const auto& c : cases) {
        bool asked = false;
        const auto chosen = choose_linux_backend(c.requested, [&] {
            asked = true;
            return c.serves;
        });
        EXPECT_EQ(chosen, c.chosen) << "requested '" << c.requested << "', serves " << c.serves;
        EXPECT_EQ(asked, c.asked) << "requested '" << c.requested << "'";
    }
}

}  // namespace
}  // namespace capture::platform
