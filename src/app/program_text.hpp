#pragma once

// The text a program exchanges with the system in UTF-8 on every platform. Windows hands a
// program its arguments in the ANSI code page and shows a console's bytes in the console's code
// page, so a device named "Micrófono" could be neither chosen nor shown; elsewhere both are
// UTF-8 already.

#include <string>
#include <vector>

namespace capture::app {

// The program's arguments in UTF-8: on Windows read again from the UTF-16 command line (argv is
// then only a fallback), elsewhere argv itself.
class Arguments {
  public:
    Arguments(int argc, char** argv);
    Arguments(const Arguments&) = delete;  // argv() points into it
    Arguments& operator=(const Arguments&) = delete;
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    const char* const* argv() const { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;  // into texts_, then a null
};

// While it lives, the console (if any) shows standard output and standard error as UTF-8; its
// own code page is back afterwards, for the shell that started the program. Nothing elsewhere.
class Utf8Console {
  public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

  private:
    [[maybe_unused]] unsigned previous_ = 0;  // Windows: the code page to restore, or 0
};

#ifdef _WIN32
// A UTF-16 command line split as Windows programs split it (CommandLineToArgvW), each argument
// in UTF-8; empty when it cannot be split.
std::vector<std::string> utf8_arguments(const wchar_t* command_line);
#endif

}  // namespace capture::app
