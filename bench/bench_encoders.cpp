// The encoders' cost and size on an hour of speech: a raw 16 kHz mono float file (the speech,
// given as the first argument) repeated to an hour, written in the mixer's pieces (a quarter
// second) through each file type's writer. Prints the encoding CPU time per hour of audio and
// the file's size; the WAV rows are the baseline.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/output/frame_writer.hpp"
#include "capture/wav/track_output.hpp"
#include "speech_file.hpp"

namespace {

using namespace capture::mixer;

double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
    // scripts/bench runs every program with Google Benchmark's flags: this one needs speech.
    if (argc < 2 || std::string(argv[1]).starts_with("--")) {
        std::printf(
            "bench_encoders: needs a 16 kHz mono f32 speech file (bench/formats.sh makes "
            "one); skipped\n");
        return 0;
    }
    const std::vector<float> speech = read_raw_floats(argv[1]);
    if (speech.empty()) {
        std::fprintf(stderr, "bench_encoders: no samples in %s\n", argv[1]);
        return 1;
    }
    constexpr std::uint32_t kRate = 16000;
    constexpr std::size_t kHour = std::size_t{3600} * kRate;
    constexpr std::size_t kPiece = kRate / 4;
    const auto dir = std::filesystem::temp_directory_path() / "capture-bench-encoders";
    std::filesystem::create_directories(dir);

    struct Row {
        const char* name;
        FileType type;
        OutputEncoding encoding;
    };
    const Row rows[] = {
        {"wav f32", FileType::Wav, OutputEncoding::Float32},
        {"wav s16", FileType::Wav, OutputEncoding::Pcm16},
        {"flac s16", FileType::Flac, OutputEncoding::Pcm16},
        {"opus 32k", FileType::Opus, OutputEncoding::Float32},
    };
    double wav_s16_bytes = 0;
    std::vector<float> piece(kPiece);
    for (const Row& row : rows) {
        if (!file_type_built_in(row.type)) continue;
        TrackTarget target;
        target.path = (dir / (std::string("hour-") + row.name)).string();
        target.type = row.type;
        target.encoding = row.encoding;
        std::filesystem::remove(target.path);
        auto output = open_track_output(target, kRate);
        if (!output) {
            std::fprintf(stderr, "bench_encoders: %s\n", output.error().c_str());
            return 1;
        }
        const double start = cpu_seconds();
        for (std::size_t at = 0; at < kHour; at += kPiece) {
            for (std::size_t i = 0; i < kPiece; ++i) piece[i] = speech[(at + i) % speech.size()];
            (void)(*output)->write(piece);
        }
        (void)(*output)->finalize();
        const double cpu = cpu_seconds() - start;
        const auto bytes = static_cast<double>(std::filesystem::file_size(target.path));
        if (row.type == FileType::Wav && row.encoding == OutputEncoding::Pcm16) {
            wav_s16_bytes = bytes;
        }
        std::printf("%-9s an hour: %6.1f MB, %5.2f s CPU to write", row.name, bytes / 1e6, cpu);
        if (wav_s16_bytes > 0 && row.type != FileType::Wav) {
            std::printf(" (%.1f%% of s16 WAV)", 100 * bytes / wav_s16_bytes);
        }
        std::printf("\n");
        std::filesystem::remove(target.path);
    }
    return 0;
}
