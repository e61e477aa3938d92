#pragma once

// Bounded introspection queries the backends need. Each is called with the main-loop lock held,
// not on the main loop's thread; errors are libpulse error codes (PA_ERR_TIMEOUT when the server
// did not answer in time, PA_ERR_NOENTITY when the named device does not exist).

#include <pulse/pulseaudio.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/audio_input.hpp"
#include "platform/pulse/connection.hpp"

namespace capture::platform::pulse {

struct ServerDefaults {
    std::string default_sink;    // empty when the server has none
    std::string default_source;  // empty when the server has none
    bool pipewire = false;       // PipeWire's pulse server ("PulseAudio (on PipeWire x.y.z)")
};

struct SourceDetails {
    pa_sample_spec sample_spec{};
    pa_channel_map channel_map{};
    bool is_monitor = false;  // it monitors a sink: it hears what the sink plays
};

// A monitor source hears a sink's output; a server with no microphone names one as its default
// source, so being a source does not make it a microphone.
inline bool is_monitor_source(const pa_source_info& info) noexcept {
    return info.monitor_of_sink != PA_INVALID_INDEX;
}

std::expected<ServerDefaults, int> query_server_defaults(Connection& connection);
std::expected<SourceDetails, int> query_source(Connection& connection, const std::string& name);
// One source or sink as the server lists it.
struct DeviceEntry {
    std::string name;
    std::string description;
    pa_sample_spec sample_spec{};
    bool is_monitor = false;  // a source that monitors a sink
};

std::expected<std::vector<DeviceEntry>, int> list_sources(Connection& connection);
std::expected<std::vector<DeviceEntry>, int> list_sinks(Connection& connection);

// The listing's view of an entry.
DeviceInfo device_info(const DeviceEntry& entry, bool is_default);
// connect_failed_text() of libpulse's text for the code.
std::string connect_failed_text(int error);

// The name of the sink's monitor source.
std::expected<std::string, int> query_sink_monitor(Connection& connection, const std::string& name);

}  // namespace capture::platform::pulse
