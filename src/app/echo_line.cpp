#include "app/echo_line.hpp"

#include <cstdio>

namespace capture::app {

std::string echo_line(const EchoSummary& echo) {
    char text[200];
    std::string line = "echo cancelled: ";
    if (echo.erle_db) {
        std::snprintf(text, sizeof text, "%.1f dB less echo (ERLE over %.1f s of system audio)",
                      *echo.erle_db, echo.measured_seconds);
        line += text;
    } else {
        line += "no ERLE (the system audio hardly played)";
    }
    if (echo.delay_ms) {
        std::snprintf(text, sizeof text, ", echo delay %.0f ms", *echo.delay_ms);
        line += text;
    } else {
        line += ", no echo delay found";
    }
    if (echo.resets > 0) {
        line += ", " + std::to_string(echo.resets) + (echo.resets == 1 ? " reset" : " resets") +
                " after device changes";
    }
    if (!echo.raw_path.empty()) line += "; raw microphone in " + echo.raw_path;
    return line;
}

}  // namespace capture::app
