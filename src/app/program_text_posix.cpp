#include "app/program_text.hpp"

namespace capture::app {

Arguments::Arguments(int argc, char** argv) {
    texts_.assign(argv, argv + argc);
    for (const std::string& text : texts_) pointers_.push_back(text.c_str());
    pointers_.push_back(nullptr);
}

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

}  // namespace capture::app
