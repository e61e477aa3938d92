#include "app/status_line.hpp"

#include <cmath>
#include <cstdio>

namespace capture::app {

std::string dbfs_text(float linear) {
    if (!(linear > 0.0f)) return "-inf";
    const double db = 20.0 * std::log10(static_cast<double>(linear));
    char text[16];
    std::snprintf(text, sizeof text, db > 0.05 ? "+%.1f" : "%.1f", db);
    // Rounding can print "-0.0" for levels just under full scale.
    if (std::string(text) == "-0.0") return "0.0";
    return text;
}

std::string level_meter(float rms) {
    std::size_t cells = 0;
    if (rms > 0.0f) {
        const double db = 20.0 * std::log10(static_cast<double>(rms));
        const double filled = (db + 60.0) / 60.0 * kMeterCells;
        if (filled >= kMeterCells) {
            cells = kMeterCells;
        } else if (filled > 0.0) {
            cells = static_cast<std::size_t>(filled);
        }
    }
    return "[" + std::string(cells, '#') + std::string(kMeterCells - cells, '.') + "]";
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

std::string status_line(const StatusInfo& info, std::size_t width) {
    std::string line = clock_text(info.elapsed);
    auto track = [&line](const char* name, const TrackStatus& status) {
        if (!status.recorded) return;
        line += "  ";
        line += name;
        line += " " + level_meter(status.rms) + " " + dbfs_text(status.peak) + " dBFS";
    };
    track("mic", info.mic);
    track("sys", info.sys);
    line += "  dropped " + std::to_string(info.dropped);
    if (!info.warning.empty()) line += "  ! " + info.warning;
    if (width > 0 && line.size() > width) line.resize(width);
    return line;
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
