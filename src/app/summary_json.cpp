#include "app/summary_json.hpp"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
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
        case EndReason::ReaderClosed:
            return "reader_closed";
    }
    return "unknown";
}

namespace {

const char* format_name(OutputFormat format) {
    switch (format) {
        case OutputFormat::S16:
            return "s16";
        case OutputFormat::S24:
            return "s24";
        case OutputFormat::F32:
            break;
    }
    return "f32";
}

}  // namespace

std::string iso8601_utc(std::chrono::system_clock::time_point time) {
    const auto since_epoch = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ",
                  static_cast<int>((since_epoch - seconds).count()));
    return std::string(text) + millis;
}

namespace {

const char* kind_name(Event::Kind kind) {
    switch (kind) {
        case Event::Kind::DeviceError:
            return "device_error";
        case Event::Kind::Silence:
            return "silence";
        case Event::Kind::NoDelivery:
            return "no_delivery";
        case Event::Kind::Dropped:
            return "dropped";
        case Event::Kind::DeviceChange:
            return "device_change";
        case Event::Kind::WriteFailed:
            return "write_failed";
        case Event::Kind::NonFinite:
            return "non_finite";
        case Event::Kind::Recovered:
            return "recovered";
        case Event::Kind::Clipped:
            return "clipped";
    }
    return "unknown";
}

// The path from the root, so that a consumer in another folder finds the file; as given when the
// working folder cannot be known.
std::string absolute_path(const std::string& path) {
    if (path.empty()) return path;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(
        std::filesystem::path(std::u8string(path.begin(), path.end())), error);
    if (error) return path;
    const std::u8string text = absolute.lexically_normal().u8string();
    return std::string(text.begin(), text.end());
}

nlohmann::json seconds_or_null(const std::optional<std::chrono::milliseconds>& length) {
    if (!length) return nullptr;
    return std::chrono::duration<double>(*length).count();
}

nlohmann::json warnings_json(const TrackSummary& track, const RunTimes& times) {
    nlohmann::json warnings = nlohmann::json::array();
    for (std::size_t i = 0; i < track.warnings.size(); ++i) {
        const WarningDetail when =
            i < track.warning_details.size() ? track.warning_details[i] : WarningDetail{};
        const auto at = std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(when.at_seconds));
        warnings.push_back({
            {"text", track.warnings[i]},
            {"kind", kind_name(when.kind)},
            {"at", when.at_seconds},
            {"time", iso8601_utc(times.started + at)},
            {"ended_at", when.ended_at_seconds ? nlohmann::json(*when.ended_at_seconds)
                                               : nlohmann::json(nullptr)},
        });
    }
    return warnings;
}

}  // namespace

std::string summary_json(const Summary& summary, const RunTimes& times, EndReason reason) {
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
            {"path", absolute_path(track.path)},
            {"device", track.device},
            {"rate", track.rate},
            {"format", format_name(track.format)},
            {"samples", track.samples},
            {"seconds", track.seconds},
            {"dropped_samples", track.dropped_samples},
            {"non_finite_samples", track.non_finite_samples},
            {"clipped_samples", track.clipped_samples},
            {"complete", track.complete},
            {"error", track.error.empty() ? nlohmann::json() : nlohmann::json(track.error)},
            {"warnings", warnings_json(track, times)},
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
        if (track.echo) {
            const EchoSummary& echo = *track.echo;
            const auto maybe = [](const std::optional<double>& value) {
                return value ? nlohmann::json(*value) : nlohmann::json();
            };
            entry["echo_cancel"] = {
                {"erle_db", maybe(echo.erle_db)},
                {"delay_ms", maybe(echo.delay_ms)},
                {"measured_seconds", echo.measured_seconds},
                {"resets", echo.resets},
                {"library", echo.library},
                {"raw_path",
                 echo.raw_path.empty() ? nlohmann::json() : nlohmann::json(echo.raw_path)},
            };
        }
        tracks.push_back(std::move(entry));
    }
    nlohmann::json document = {
        {"program", "capture"},
        {"version", kVersion},
        {"started", iso8601_utc(times.started)},
        {"ended", iso8601_utc(times.ended)},
        {"requested_seconds", seconds_or_null(times.requested)},
        {"end_reason", end_reason_name(reason)},
        {"tracks", tracks},
    };
    if (summary.file) {
        const FileSummary& file = *summary.file;
        document["file"] = {
            {"path", absolute_path(file.path)},
            {"channels", file.channels},
            {"rate", file.rate},
            {"format", format_name(file.format)},
            {"frames", file.frames},
            {"seconds", file.seconds},
            {"complete", file.complete},
        };
    }
    // Replacement rather than an exception for text that is not UTF-8 (a device's description).
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string failed_start_json(std::string_view error, int exit_status, const RunTimes& times) {
    const nlohmann::json document = {
        {"program", "capture"},
        {"version", kVersion},
        {"started", iso8601_utc(times.started)},
        {"requested_seconds", seconds_or_null(times.requested)},
        {"error", error},
        {"exit_status", exit_status},
    };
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
