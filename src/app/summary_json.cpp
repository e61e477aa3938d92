#include "app/summary_json.hpp"

#include <csignal>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/version.hpp"

namespace capture::app {

EndReason end_reason_of(int signal_number, bool length_reached) {
    if (signal_number == 0 || length_reached) return EndReason::Duration;
    switch (signal_number) {
        case SIGTERM:
            return EndReason::Sigterm;
#ifdef SIGHUP
        case SIGHUP:
            return EndReason::Sighup;
#endif
        default:
            return EndReason::Sigint;
    }
}

const char* end_reason_name(EndReason reason) {
    switch (reason) {
        case EndReason::Duration:
            return "duration";
        case EndReason::Sigint:
            return "SIGINT";
        case EndReason::Sigterm:
            return "SIGTERM";
        case EndReason::Sighup:
            return "SIGHUP";
    }
    return "unknown";
}

std::string iso8601_utc(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string summary_json(const Summary& summary, std::chrono::system_clock::time_point started,
                         EndReason reason) {
    nlohmann::json tracks = nlohmann::json::array();
    for (const TrackSummary& track : summary.tracks) {
        nlohmann::json gaps = nlohmann::json::array();
        for (const TrackGap& gap : track.gaps) {
            const double rate = track.rate > 0 ? track.rate : 1.0;
            gaps.push_back({
                {"start", static_cast<double>(gap.start) / rate},
                {"seconds", static_cast<double>(gap.length) / rate},
                {"start_sample", gap.start},
                {"samples", gap.length},
                {"cause", to_string(gap.cause)},
            });
        }
        nlohmann::json changes = nlohmann::json::array();
        for (const DeviceChange& change : track.device_changes) {
            changes.push_back({{"at", change.at_seconds},
                               {"device", change.device},
                               {"reason", to_string(change.reason)}});
        }
        nlohmann::json entry = {
            {"track", track.track == Track::Mic ? "mic" : "sys"},
            {"path", track.path},
            {"device", track.device},
            {"rate", track.rate},
            {"format", track.format == OutputFormat::S16 ? "s16" : "f32"},
            {"samples", track.samples},
            {"seconds", track.seconds},
            {"dropped_samples", track.dropped_samples},
            {"non_finite_samples", track.non_finite_samples},
            {"complete", track.complete},
            {"error", track.error.empty() ? nlohmann::json() : nlohmann::json(track.error)},
            {"warnings", track.warnings},
            {"gaps", gaps},
            {"unlisted_gaps", track.unlisted_gaps},
            {"device_changes", changes},
            {"drift",
             {{"estimated", track.drift.estimated},
              {"ppm", track.drift.ppm},
              {"samples_added", track.drift.samples_added},
              {"samples_removed", track.drift.samples_removed},
              {"net_samples", track.drift.net_samples},
              {"max_ratio_ppm", track.drift.max_ratio_ppm}}},
        };
        if (track.channel != 0) entry["channel"] = track.channel == 1 ? "left" : "right";
        tracks.push_back(std::move(entry));
    }
    nlohmann::json document = {
        {"program", "capture"},
        {"version", kVersion},
        {"started", iso8601_utc(started)},
        {"end_reason", end_reason_name(reason)},
        {"tracks", tracks},
    };
    if (summary.file) {
        const FileSummary& file = *summary.file;
        document["file"] = {
            {"path", file.path},
            {"channels", file.channels},
            {"rate", file.rate},
            {"format", file.format == OutputFormat::S16 ? "s16" : "f32"},
            {"frames", file.frames},
            {"seconds", file.seconds},
            {"complete", file.complete},
        };
    }
    // Replacement rather than an exception for text that is not UTF-8 (a device's description).
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string devices_json(const DeviceList& devices, std::string_view backend) {
    auto list = [](const std::vector<Device>& known) {
        nlohmann::json array = nlohmann::json::array();
        for (const Device& d : known) {
            array.push_back(
                {{"name", d.name},
                 {"description", d.description},
                 {"rate", d.rate},
                 {"channels", d.channels},
                 {"format", d.format},
                 {"default", d.is_default},
                 {"id", d.id.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.id)}});
        }
        return array;
    };
    const nlohmann::json json = {{"microphones", list(devices.microphones)},
                                 {"outputs", list(devices.outputs)},
                                 {"outputs_choosable", devices.outputs_choosable},
                                 {"backend", backend}};
    // Names come from the sound server and need not be UTF-8: replaced, never a throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace capture::app
