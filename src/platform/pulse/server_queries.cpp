#include "platform/pulse/server_queries.hpp"

#include <optional>

#include "platform/pulse/portable/connect_text.hpp"

namespace capture::platform::pulse {

namespace {

// Error of a query that produced no answer: the server's own code when it gave one.
int failure_code(Connection& connection, bool finished) {
    // A wait that ended early on a context still in good state can only have run out of time; on a
    // broken context the connection's own error says more.
    if (!finished && PA_CONTEXT_IS_GOOD(pa_context_get_state(connection.context()))) {
        return PA_ERR_TIMEOUT;
    }
    const int error = connection.last_error();
    // An operation can end without an answer while the last error still reads PA_OK; a failure
    // must not carry the success code.
    return error != PA_OK ? error : PA_ERR_UNKNOWN;
}

// libpulse leaves absent names null, and building a std::string from a null pointer is undefined.
std::string text_or_empty(const char* text) {
    return text != nullptr ? std::string(text) : "";
}

}  // namespace

std::expected<ServerDefaults, int> query_server_defaults(Connection& connection) {
    // The callback writes here through a raw pointer, so the operation must not outlive this call.
    std::optional<ServerDefaults> result;
    auto on_info = [](pa_context*, const pa_server_info* info, void* out) {
        // A failed query calls back with null; the result then stays empty and becomes an error
        // below.
        if (info == nullptr) return;
        // The strings are copied because libpulse's info is valid only during the callback.
        static_cast<std::optional<ServerDefaults>*>(out)->emplace(ServerDefaults{
            text_or_empty(info->default_sink_name), text_or_empty(info->default_source_name),
            text_or_empty(info->server_name).find("PipeWire") != std::string::npos});
    };
    const bool finished = await_operation(
        connection, pa_context_get_server_info(connection.context(), on_info, &result));
    if (!result) return std::unexpected(failure_code(connection, finished));
    return *result;
}

std::expected<SourceDetails, int> query_source(Connection& connection, const std::string& name) {
    std::optional<SourceDetails> result;
    auto on_info = [](pa_context*, const pa_source_info* info, int eol, void* out) {
        if (eol != 0 || info == nullptr) return;
        static_cast<std::optional<SourceDetails>*>(out)->emplace(
            SourceDetails{info->sample_spec, info->channel_map, is_monitor_source(*info)});
    };
    const bool finished = await_operation(
        connection,
        pa_context_get_source_info_by_name(connection.context(), name.c_str(), on_info, &result));
    if (!result) return std::unexpected(failure_code(connection, finished));
    return *result;
}

std::expected<std::string, int> query_sink_monitor(Connection& connection,
                                                   const std::string& name) {
    std::optional<std::string> result;
    auto on_info = [](pa_context*, const pa_sink_info* info, int eol, void* out) {
        if (eol != 0 || info == nullptr) return;
        // A sink without a monitor name gives an empty string, which counts as success; the caller
        // makes up a name for it.
        static_cast<std::optional<std::string>*>(out)->emplace(
            text_or_empty(info->monitor_source_name));
    };
    const bool finished = await_operation(
        connection,
        pa_context_get_sink_info_by_name(connection.context(), name.c_str(), on_info, &result));
    if (!result) return std::unexpected(failure_code(connection, finished));
    return *result;
}

DeviceInfo device_info(const DeviceEntry& entry, bool is_default) {
    // libpulse returns null for a format it does not know.
    const char* format = pa_sample_format_to_string(entry.sample_spec.format);
    return DeviceInfo{entry.name,
                      entry.description,
                      entry.sample_spec.rate,
                      entry.sample_spec.channels,
                      format != nullptr ? format : "unknown",
                      is_default,
                      {}};
}

std::string connect_failed_text(int error) {
    return connect_failed_text(std::string_view(error_text(error)));
}

namespace {

// The flag tells a server with no devices (empty and complete) from a listing that broke off.
struct Listing {
    std::vector<DeviceEntry> entries;
    bool complete = false;
};

}  // namespace

std::expected<std::vector<DeviceEntry>, int> list_sources(Connection& connection) {
    Listing result;
    auto on_info = [](pa_context*, const pa_source_info* info, int eol, void* out) {
        auto* listing = static_cast<Listing*>(out);
        if (eol != 0) {
            listing->complete = eol > 0;
            return;
        }
        if (info == nullptr) return;
        listing->entries.push_back(DeviceEntry{text_or_empty(info->name),
                                               text_or_empty(info->description), info->sample_spec,
                                               is_monitor_source(*info)});
    };
    const bool finished = await_operation(
        connection, pa_context_get_source_info_list(connection.context(), on_info, &result));
    if (!result.complete) return std::unexpected(failure_code(connection, finished));
    return std::move(result.entries);
}

std::expected<std::vector<DeviceEntry>, int> list_sinks(Connection& connection) {
    Listing result;
    auto on_info = [](pa_context*, const pa_sink_info* info, int eol, void* out) {
        auto* listing = static_cast<Listing*>(out);
        if (eol != 0) {
            listing->complete = eol > 0;
            return;
        }
        if (info == nullptr) return;
        // Sinks are playback devices, so the monitor flag is fixed at false.
        listing->entries.push_back(DeviceEntry{
            text_or_empty(info->name), text_or_empty(info->description), info->sample_spec, false});
    };
    const bool finished = await_operation(
        connection, pa_context_get_sink_info_list(connection.context(), on_info, &result));
    if (!result.complete) return std::unexpected(failure_code(connection, finished));
    return std::move(result.entries);
}

}  // namespace capture::platform::pulse
