// Writes an endless sine tone as raw little-endian PCM to standard output, for feeding a sound
// server's player (pacat) with a known signal. Stops quietly when the reader goes away.
//
//   tonegen FREQ_HZ RATE_HZ CHANNELS FORMAT [AMPLITUDE]      FORMAT: f32 | s16

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

template <class T>
void put_le(std::vector<unsigned char>& out, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

bool write_all(const std::vector<unsigned char>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: tonegen FREQ_HZ RATE_HZ CHANNELS f32|s16 [AMPLITUDE]\n");
        return 2;
    }
    const double freq = std::atof(argv[1]);
    const long rate = std::atol(argv[2]);
    const int channels = std::atoi(argv[3]);
    const std::string format = argv[4];
    const double amplitude = argc > 5 ? std::atof(argv[5]) : 0.5;
    if (freq <= 0 || rate <= 0 || channels <= 0 || (format != "f32" && format != "s16")) {
        std::fprintf(stderr, "tonegen: bad arguments\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Into a pipe or FIFO, the largest buffer an unprivileged process may ask for (1 MiB by
    // default): several seconds of tone, so a writer starved of the CPU for a moment never
    // leaves its reader short. Elsewhere (a file, a terminal) this fails harmlessly.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);

    // The phase is kept in cycles and wrapped, so the tone stays exact however long it runs.
    const double step = freq / static_cast<double>(rate);
    double phase = 0.0;
    const long frames_per_block = rate / 100;
    std::vector<unsigned char> block;
    for (;;) {
        block.clear();
        for (long i = 0; i < frames_per_block; ++i) {
            const double value = amplitude * std::sin(2.0 * std::numbers::pi * phase);
            phase += step;
            phase -= std::floor(phase);
            for (int c = 0; c < channels; ++c) {
                if (format == "f32") {
                    put_le(block, static_cast<float>(value));
                } else {
                    put_le(block, static_cast<std::int16_t>(std::lround(value * 32767.0)));
                }
            }
        }
        if (!write_all(block)) return 0;
    }
}
