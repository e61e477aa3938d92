// Checks one of the recorder's WAV files and says what it holds.
//
//   wavcheck FILE [--freq HZ] [--absent HZ]... [--seconds S [--tolerance S]]
//                 [--min-seconds S] [--max-seconds S] [--min-rms R] [--no-gaps]
//
// Always checks the 68 header bytes against the file's length. Prints one summary line, then one
// "FAIL" line per failed check. Exit status: 0 all checks pass, 1 a check failed, 2 bad usage or
// unreadable file.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "wav_analysis.hpp"

namespace {

using capture::tools::Gap;

// An unset optional means that the check was not asked for. --seconds has no field of its own:
// parse turns it into the two length limits.
struct Options {
    std::string path;
    std::optional<double> freq;
    std::vector<double> absent;
    std::optional<double> min_seconds;
    std::optional<double> max_seconds;
    std::optional<double> min_rms;
    bool no_gaps = false;
};

// Tolerance for --freq: the tone must be the strongest component within this distance.
constexpr double kFreqToleranceHz = 2.0;
// How far below the dominant tone a component named with --absent must stay.
constexpr double kAbsentBelowDb = -40.0;

// Formats with a fixed number of decimals for the messages; text beyond 63 characters would be cut
// off.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Gives no result for a command line it cannot use: a missing or second file name, an unknown
// option, or a missing or malformed number. The caller then prints the usage text.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    std::optional<double> seconds;
    double tolerance = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Reads the argument after the current option and moves i onto it, so the loop does not
        // take it for a file name. The whole text must be a number: "440" passes, "440Hz" does
        // not.
        auto value = [&]() -> std::optional<double> {
            if (i + 1 >= argc) return std::nullopt;
            char* end = nullptr;
            const double v = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0') return std::nullopt;
            return v;
        };
        std::optional<double> v;
        if (arg == "--no-gaps") {
            options.no_gaps = true;
            continue;
        }
        // A prefix test: anything not starting with two dashes is the file name, and only one is
        // accepted.
        if (arg.rfind("--", 0) != 0) {
            if (!options.path.empty()) return std::nullopt;
            options.path = arg;
            continue;
        }
        if (!(v = value())) return std::nullopt;
        if (arg == "--freq") {
            options.freq = v;
        } else if (arg == "--absent") {
            options.absent.push_back(*v);
        } else if (arg == "--seconds") {
            seconds = v;
        } else if (arg == "--tolerance") {
            tolerance = *v;
        } else if (arg == "--min-seconds") {
            options.min_seconds = v;
        } else if (arg == "--max-seconds") {
            options.max_seconds = v;
        } else if (arg == "--min-rms") {
            options.min_rms = v;
        } else {
            return std::nullopt;
        }
    }
    if (options.path.empty()) return std::nullopt;
    // Applied after the loop so that --tolerance may stand before or after --seconds. 10 with a
    // tolerance of 0.5 gives limits of 9.5 and 10.5, replacing those from --min-seconds and
    // --max-seconds. Without a tolerance the length must match exactly.
    if (seconds) {
        options.min_seconds = *seconds - tolerance;
        options.max_seconds = *seconds + tolerance;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: wavcheck FILE [--freq HZ] [--absent HZ]... [--seconds S [--tolerance "
                     "S]] [--min-seconds S] [--max-seconds S] [--min-rms R] [--no-gaps]\n");
        return 2;
    }
    // Only a file that cannot be read or is too short for a header ends here with status 2; a
    // wrong header becomes a failed check further down.
    const auto wav = capture::tools::read_wav(options->path);
    if (!wav) {
        std::printf("%s: FAIL %s\n", options->path.c_str(), wav.error().c_str());
        return 2;
    }
    const auto& samples = wav->samples;
    const double rate = capture::tools::kWavRate;
    const double seconds = static_cast<double>(samples.size()) / rate;
    const double level = capture::tools::rms(samples);
    const capture::tools::Spectrum spectrum(samples, rate);
    const double dominant = spectrum.dominant_hz();
    // An expected frequency takes precedence over the measured one, so a recording of some other
    // tone is also likely to show up as gaps. Without --freq the file is judged against its own
    // strongest tone.
    const double tone = options->freq.value_or(dominant);
    // Searched even without --no-gaps, because the summary line gives the count. That count stops
    // at find_gaps' default limit of 20.
    const auto gaps = capture::tools::find_gaps(samples, rate, tone);

    std::vector<std::string> failures;
    if (!wav->header_problem.empty()) failures.push_back("header: " + wav->header_problem);
    if (options->min_seconds && seconds < *options->min_seconds) {
        failures.push_back("length " + fixed(seconds, 3) + " s is below " +
                           fixed(*options->min_seconds, 3) + " s");
    }
    if (options->max_seconds && seconds > *options->max_seconds) {
        failures.push_back("length " + fixed(seconds, 3) + " s is above " +
                           fixed(*options->max_seconds, 3) + " s");
    }
    if (options->min_rms && level < *options->min_rms) {
        failures.push_back("RMS " + fixed(level, 4) + " is below " + fixed(*options->min_rms, 4));
    }
    // For 440 Hz, a measured 441.5 passes and 442.5 fails.
    if (options->freq && std::fabs(dominant - *options->freq) > kFreqToleranceHz) {
        failures.push_back("dominant frequency " + fixed(dominant, 1) + " Hz, expected " +
                           fixed(*options->freq, 1) + " Hz");
    }
    for (double hz : options->absent) {
        // -40 dB is a hundredth of the dominant tone's magnitude. A silent file yields -300 for
        // any frequency, so this check alone does not prove that a tone was recorded.
        const double db = spectrum.relative_db(hz);
        if (db > kAbsentBelowDb) {
            failures.push_back(fixed(hz, 1) + " Hz present at " + fixed(db, 1) +
                               " dB relative to the dominant tone");
        }
    }
    if (options->no_gaps) {
        for (const Gap& gap : gaps) {
            const char* what = gap.kind == Gap::Kind::Silence         ? "silence"
                               : gap.kind == Gap::Kind::Discontinuity ? "discontinuity"
                                                                      : "tone broken";
            std::string failure =
                std::string(what) + " at " + fixed(static_cast<double>(gap.start) / rate, 3) + " s";
            // A discontinuity is a single sample, so a duration would say nothing.
            if (gap.kind != Gap::Kind::Discontinuity) {
                failure += " lasting " + fixed(static_cast<double>(gap.length) / rate, 3) + " s";
            }
            failures.push_back(failure);
        }
    }

    // An RMS of 1.0 is 0 dBFS, so a sine of amplitude 0.5 (RMS 0.354) shows about -9.0. Silence is
    // given as minus infinity without taking the logarithm of zero.
    const double dbfs = level > 0.0 ? 20.0 * std::log10(level) : -INFINITY;
    std::printf(
        "%s: %s s (%zu samples at 16 kHz), RMS %s (%s dBFS), dominant %s Hz, header %s, "
        "gaps %s\n",
        options->path.c_str(), fixed(seconds, 2).c_str(), samples.size(), fixed(level, 4).c_str(),
        fixed(dbfs, 1).c_str(), fixed(dominant, 1).c_str(),
        wav->header_problem.empty() ? "ok" : "WRONG",
        gaps.empty() ? "none" : std::to_string(gaps.size()).c_str());
    for (const auto& failure : failures) std::printf("  FAIL %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}
