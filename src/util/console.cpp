#include "util/console.hpp"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "util/quoted_literal.hpp"

namespace capture {
namespace {

// Lines may be printed from many threads at once, each holding the lock shared; replacing the
// sink holds it alone, so that the old sink has finished once the replacement returns.
struct LineSink {
    std::shared_mutex mutex;
    std::function<void(std::string_view)> sink;
};

LineSink& line_sink() {
    // Never destroyed: a backend's thread may still print while the program's statics go.
    static LineSink* const slot = new LineSink;
    return *slot;
}

void write_to_stderr(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void print_line(std::string_view raw_line) {
    // Lines carry names and error texts from the sound server and the devices: no escape
    // sequence or stray byte of theirs may reach a terminal. Every line of ours is printable.
    const std::string line = terminal_text(raw_line);
    LineSink& slot = line_sink();
    std::shared_lock lock(slot.mutex);
    if (!slot.sink) {
        lock.unlock();
        write_to_stderr(line);
        return;
    }
    // A sink's failure must not end the thread that had something to say.
    try {
        slot.sink(line);
    } catch (...) {
    }
}

void set_line_sink(std::function<void(std::string_view)> sink) {
    LineSink& slot = line_sink();
    std::unique_lock lock(slot.mutex);
    std::swap(slot.sink, sink);
    // The replaced sink, out of every thread's reach now, goes with `sink` once the lock is free.
}

}  // namespace capture
