#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "app/program_text.hpp"

namespace capture::app {
namespace {

std::string utf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();  // the terminating null
    return out;
}

}  // namespace

std::vector<std::string> utf8_arguments(const wchar_t* command_line) {
    if (command_line == nullptr) return {};
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(command_line, &count);
    if (split == nullptr) return {};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(utf8(split[i]));
    LocalFree(split);
    return arguments;
}

Arguments::Arguments(int argc, char** argv) {
    texts_ = utf8_arguments(GetCommandLineW());
    // The wide command line should always split; if it does not, argv is what there is.
    if (texts_.empty()) texts_.assign(argv, argv + argc);
    for (const std::string& text : texts_) pointers_.push_back(text.c_str());
    pointers_.push_back(nullptr);
}

Utf8Console::Utf8Console() {
    const UINT previous = GetConsoleOutputCP();  // 0 without a console
    if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) previous_ = previous;
}

Utf8Console::~Utf8Console() {
    if (previous_ != 0) SetConsoleOutputCP(previous_);
}

}  // namespace capture::app
