/*
 * Joins text and newline in one buffer so a single fwrite carries both, then flushes.
 */
#include "util/console.hpp"

#include <cstdio>
#include <string>

namespace capture {

void print_line(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace capture
