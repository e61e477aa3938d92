#include "app/status_line.hpp"

#include <cmath>
#include <cstdio>

namespace capture::app {

std::string dbfs_text(float linear) {
    // Written as a negation so that NaN also gives "-inf", as zero and negative values do.
    if (!(linear > 0.0f)) return "-inf";
    const double db = 20.0 * std::log10(static_cast<double>(linear));
    char text[16];
    std::snprintf(text, sizeof text, db > 0.05 ? "+%.1f" : "%.1f", db);
    // Rounding can print "-0.0" for levels just under full scale.
    if (std::string(text) == "-0.0") return "0.0";
    return text;
}

std::string level_meter(float rms, std::size_t cells_wide) {
    std::size_t cells = 0;
    if (rms > 0.0f) {
        const double db = 20.0 * std::log10(static_cast<double>(rms));
        const double filled = (db + 60.0) / 60.0 * static_cast<double>(cells_wide);
        if (filled >= static_cast<double>(cells_wide)) {
            cells = cells_wide;
        } else if (filled > 0.0) {
            cells = static_cast<std::size_t>(filled);
        }
    }
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on the concatenation.
    std::string meter;
    meter.reserve(cells_wide + 2);
    meter += '[';
    meter.append(cells, '#');
    meter.append(cells_wide - cells, '.');
    meter += ']';
    return meter;
}

std::size_t display_width(std::string_view text) {
    std::size_t columns = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

std::string clock_text(std::chrono::milliseconds elapsed) {
    const auto total = elapsed.count() / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
    return text;
}

std::string length_text(std::chrono::milliseconds length) {
    std::string text = clock_text(length);
    const auto millis = length.count() % 1000;
    if (millis == 0) return text;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    std::string digits = fraction;
    while (digits.back() == '0') digits.pop_back();
    return text + digits;
}

namespace {

// How much of the line to show; each step drops something less important than what is left.
struct Detail {
    bool peaks = true;
    std::size_t meter_cells = kMeterCells;
    bool dropped_label = true;
    bool meters = true;
};

std::string line_with(const StatusInfo& info, const Detail& detail) {
    std::string line = clock_text(info.elapsed);
    auto track = [&](const char* name, const TrackStatus& status) {
        if (!status.recorded) return;
        line += "  ";
        line += name;
        if (detail.meters) {
            line += ' ';
            line += level_meter(status.rms, detail.meter_cells);
        }
        if (detail.peaks) {
            line += ' ';
            line += dbfs_text(status.peak);
            line += " dBFS";
        }
    };
    track("mic", info.mic);
    track("sys", info.sys);
    // Dropped samples matter more than the meters once there are any.
    if (detail.dropped_label || info.dropped > 0) {
        line += (detail.dropped_label ? "  dropped " : "  drop ") + std::to_string(info.dropped);
    }
    return line;
}

// The first `columns` columns of UTF-8 `text`.
std::string first_columns(std::string_view text, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == columns) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

// A warning shortened below this says nothing; it is left out instead.
constexpr std::size_t kShortestWarning = 12;

}  // namespace

std::string status_line(const StatusInfo& info, std::size_t width) {
    static const Detail kSteps[] = {
        {},
        {.peaks = false},
        {.peaks = false, .meter_cells = 5},
        {.peaks = false, .meter_cells = 5, .dropped_label = false},
        {.peaks = false, .meter_cells = 5, .dropped_label = false, .meters = false},
    };
    for (const Detail& detail : kSteps) {
        std::string line = line_with(info, detail);
        if (width == 0) return info.warning.empty() ? line : line + "  ! " + info.warning;
        if (display_width(line) > width) continue;
        if (!info.warning.empty()) {
            const std::string full = line + "  ! " + info.warning;
            if (display_width(full) <= width) return full;
            const std::size_t room = width - display_width(line);
            // The warning shortened, with "…" for the rest, before any meter gives way.
            if (room >= 4 + kShortestWarning + 1) {
                return line + "  ! " + first_columns(info.warning, room - 5) + "…";
            }
            if (&detail != &kSteps[std::size(kSteps) - 1]) continue;
        }
        return line;
    }
    // Narrower than the elapsed time and the track names: cut, elapsed time first.
    return first_columns(line_with(info, kSteps[std::size(kSteps) - 1]), width);
}

namespace {
constexpr const char* kClearLine = "\r\x1b[K";
}  // namespace

void StatusTerminal::write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void StatusTerminal::draw(const std::string& status) {
    std::lock_guard lock(mutex_);
    drawn_ = status;
    write(kClearLine + status);
}

void StatusTerminal::print(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::string text = drawn_.empty() ? std::string() : kClearLine;
    text.append(line);
    text.push_back('\n');
    text += drawn_;
    write(text);
}

void StatusTerminal::clear() {
    std::lock_guard lock(mutex_);
    if (drawn_.empty()) return;
    drawn_.clear();
    write(kClearLine);
}

}  // namespace capture::app
