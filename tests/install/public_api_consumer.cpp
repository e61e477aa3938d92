// Built against an installed capture only: the free functions beside Recording are exported by
// the shared library and reachable through the installed headers alone.

#include <capture/recorder.hpp>
#include <cstdio>
#include <string>
#include <string_view>

int main() {
    std::string seen;
    capture::set_log_sink([&seen](std::string_view line) { seen.append(line); });
    capture::set_log_sink({});
    if (!capture::rate_supported(16000) || capture::rate_supported(96000)) return 1;
    if (capture::to_string(capture::TrackGap::Cause::RingFull) != "ring_full") return 1;
    if (capture::to_string(capture::DeviceChange::Reason::ServerRestarted) != "server restarted") {
        return 1;
    }
    std::puts("public API consumer: ok");
    return 0;
}
