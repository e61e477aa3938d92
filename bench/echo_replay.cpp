// A recording's echo cancellation again, from its system track and its raw microphone (what
// --keep-raw-mic kept), with a tuning of choice: to see what the canceller made of a real call
// (the e2e scenario's files, build/tests/e2e/work/<server>/echo_cancel/out/) and what another
// tuning would. Writes the cancelled track (tests/e2e/echo_figures reads it) and prints the report,
// and per second the microphone's level over the cancelled track's.
//
//     bench_echo_replay SYS.f32 RAW.f32 OUT.wav [adaptive|library|none [RESET_SECONDS ...]]
//
// The files are raw 32-bit float mono at 16 kHz (sox call-sys.wav -t f32 -c 1 sys.f32); a device
// change at each RESET_SECONDS (the JSON's device_changes) resets the canceller, as the recorder
// does.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "capture/echo/echo_stage.hpp"
#include "speech_file.hpp"

namespace {

constexpr std::uint32_t kRate = 16000;

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// 32-bit float mono at 16 kHz, with the header the recorder writes (extensible, a fact chunk).
void write_wav(const char* path, const std::vector<float>& samples) {
    std::ofstream file(path, std::ios::binary);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const auto frames = static_cast<std::uint32_t>(samples.size());
    const std::uint32_t data = frames * 4;
    file.write("RIFF", 4);
    put(72 + data, 4);
    file.write("WAVEfmt ", 8);
    put(40, 4);
    put(0xfffe, 2);  // extensible
    put(1, 2);
    put(kRate, 4);
    put(kRate * 4, 4);
    put(4, 2);
    put(32, 2);
    put(22, 2);
    put(32, 2);
    put(4, 4);  // front centre
    // The IEEE float subformat's GUID.
    const unsigned char guid[16] = {0x03, 0, 0, 0,    0, 0,    0x10, 0,
                                    0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    file.write(reinterpret_cast<const char*>(guid), 16);
    file.write("fact", 4);
    put(4, 4);
    put(frames, 4);
    file.write("data", 4);
    put(data, 4);
    file.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s SYS.f32 RAW.f32 OUT.wav [adaptive|library|none [RESET_SECONDS "
                     "...]]\n",
                     argv[0]);
        return 2;
    }
    using capture::echo::EchoStage;
    using capture::echo::Suppressor;
    const std::vector<float> sys = read_raw_floats(argv[1]);
    const std::vector<float> mic = read_raw_floats(argv[2]);
    EchoStage::Tuning tuning;
    if (argc > 4 && std::strcmp(argv[4], "library") == 0) tuning.suppressor = Suppressor::library;
    if (argc > 4 && std::strcmp(argv[4], "none") == 0) tuning.suppressor = Suppressor::none;
    std::vector<std::size_t> resets;
    for (int i = 5; i < argc; ++i) {
        resets.push_back(static_cast<std::size_t>(std::atof(argv[i]) * kRate));
    }
    auto stage = EchoStage::create(kRate, tuning);
    if (!stage) {
        std::fprintf(stderr, "%s\n", stage.error().c_str());
        return 1;
    }
    std::vector<float> out, pass;
    std::vector<double> delays;  // found by each half second
    out.reserve(mic.size());
    pass.reserve(kRate);
    const std::size_t step = kRate / 10;  // the mixer's passes
    for (std::size_t i = 0; i < mic.size(); i += step) {
        const std::size_t n = std::min(step, mic.size() - i);
        for (std::size_t r : resets) {
            if (i <= r && r < i + n) stage->reset_at(r);
        }
        if (i < sys.size()) {
            stage->push_reference(
                std::span<const float>(sys).subspan(i, std::min(n, sys.size() - i)));
        }
        pass.assign(mic.begin() + static_cast<std::ptrdiff_t>(i),
                    mic.begin() + static_cast<std::ptrdiff_t>(i + n));
        stage->process(pass, i + n == mic.size());
        out.insert(out.end(), pass.begin(), pass.end());
        if ((i + n) % (kRate / 2) == 0) {
            const auto delay = stage->report().delay_ms;
            delays.push_back(delay ? *delay : -1.0);
        }
    }
    out.resize(mic.size(), 0.0f);  // as long as the raw track, as the recorder writes it
    write_wav(argv[3], out);
    const auto report = stage->report();
    std::printf("delay %.2f ms, ERLE %.1f dB over %.1f s, %u resets\nmic over cancelled, dB:",
                report.delay_ms ? *report.delay_ms : -1.0, report.erle_db ? *report.erle_db : 0.0,
                report.measured_seconds, report.resets);
    for (std::size_t t = 0; t + kRate <= out.size(); t += kRate) {
        std::printf(" %.1f", 10.0 * std::log10(energy(mic, t, t + kRate) /
                                               std::max(energy(out, t, t + kRate), 1e-30)));
    }
    std::printf("\ndelay found by each half second, ms (-1: none yet):");
    for (double d : delays) std::printf(" %.1f", d);
    std::printf("\n");
    return 0;
}
