// What Apple's C++ library (Xcode 15) and Darwin's C library lack at macOS 13, each used on its
// own under a PROBE_ macro; without one, the portable spellings the code uses instead.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <functional>
#include <string>

#ifdef PROBE_TO_CHARS_DOUBLE
#include <charconv>
#endif

int probe() {
#if defined(PROBE_MOVE_ONLY_FUNCTION)
    std::move_only_function<void()> body = [] {};
    body();
#elif defined(PROBE_TO_CHARS_DOUBLE)
    char text[32];
    (void)std::to_chars(text, text + sizeof text, 2.5);
#elif defined(PROBE_GNU_pipe2)
    int ends[2];
    return pipe2(ends, O_CLOEXEC);
#elif defined(PROBE_GNU_accept4)
    return accept4(0, nullptr, nullptr, 0);
#elif defined(PROBE_GNU_memrchr)
    return memrchr("ab", 'a', 2) != nullptr;
#elif defined(PROBE_GNU_strchrnul)
    return *strchrnul("ab", 'c');
#elif defined(PROBE_EXPECTED_AND_THEN)
    std::expected<int, std::string> value = 1;
    return *value.and_then([](int v) { return std::expected<int, std::string>(v + 1); });
#else
    std::function<void()> body = [] {};
    body();
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", 2.5);
    int ends[2];
    if (pipe(ends) != 0) return 1;
    (void)fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    std::expected<int, std::string> value = 1;
    return value.has_value() ? *value : 0;
#endif
    return 0;
}
