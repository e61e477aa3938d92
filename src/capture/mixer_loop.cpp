#include "capture/mixer_loop.hpp"

#include <cstdio>
#include <thread>

#include "capture/drain.hpp"
#include "capture/rms.hpp"
#include "util/console.hpp"

namespace capture::mixer {
namespace {

std::string seconds_text(std::uint64_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(samples) / 16000.0);
    return text;
}

void append(std::vector<float>& to, const std::vector<float>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// The loop reads time and sleeps only through this pair, so a caller can supply another clock. The
// steady clock is unaffected by changes to the system time, which would otherwise distort the
// level interval and the end time.
MixerClock steady_mixer_clock() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

MixerLoop::MixerLoop(Track sys, Track mic, LevelSender levels, StopReceiver stop, MixerClock clock)
    : clock_(std::move(clock)),
      levels_(std::move(levels)),
      mic_(std::move(mic)),
      sys_(std::move(sys)),
      stop_(std::move(stop)) {
    // Reserving here keeps ordinary passes from reallocating; a pass beyond the capacity still
    // works, at the cost of an allocation.
    for (Track* track : {&sys_, &mic_}) {
        track->pass.reserve(kPassCapacity);
        track->level_acc.reserve(kLevelCapacity);
    }
    level_timer_ = clock_.now();
}

// Both converters are created before any file is touched, so a failure there leaves nothing on
// disk. The microphone file is opened first, which is why a failing system file is reported by a
// different end value: by then an empty microphone file exists.
std::expected<MixerLoop, MixerEnd> MixerLoop::start(SampleConsumer sck_consumer,
                                                    SampleConsumer mic_consumer,
                                                    std::uint32_t mic_sample_rate,
                                                    LevelSender levels, std::string mic_path,
                                                    std::string sys_path, StopReceiver stop,
                                                    MixerClock clock) {
    auto sck_converter =
        FftResampler::create(kSckRate, kOutputRate, kSckChunkFrames, 1, 1, FixedSide::Input);
    if (!sck_converter) {
        print_line("SCK resampler: " + sck_converter.error());
        return std::unexpected(MixerEnd::NoFiles);
    }
    // Integer division: 48000 gives 960 frames and 44100 gives 882. The same count sizes the
    // converter's input chunk and the track's block, and the two must stay equal.
    const std::size_t mic_chunk = mic_sample_rate / 50;  // 20 ms
    auto mic_converter =
        FftResampler::create(mic_sample_rate, kOutputRate, mic_chunk, 1, 1, FixedSide::Input);
    if (!mic_converter) {
        print_line("mic resampler: " + mic_converter.error());
        return std::unexpected(MixerEnd::NoFiles);
    }

    // Buffers and the level timer come before either file is opened.
    MixerLoop loop(
        Track(std::move(sck_consumer), std::move(*sck_converter), kSckChunkFrames, kSckBlockSamples,
              kSckChunkFrames),
        Track(std::move(mic_consumer), std::move(*mic_converter), mic_chunk, mic_chunk, 0),
        std::move(levels), std::move(stop), std::move(clock));

    auto mic_writer = WavWriter::create(mic_path, kRecordingFormat);
    if (!mic_writer) {
        print_line("[mixer] Failed to open mic WAV writer at " + mic_path + ": " +
                   mic_writer.error());
        return std::unexpected(MixerEnd::NoFiles);
    }
    auto sys_writer = WavWriter::create(sys_path, kRecordingFormat);
    if (!sys_writer) {
        print_line("[mixer] Failed to open sys WAV writer at " + sys_path + ": " +
                   sys_writer.error());
        // Discarding the microphone writer finalises it: a valid empty WAV file.
        return std::unexpected(MixerEnd::SysFileFailed);
    }
    // The writers move into the loop only once both exist; on an earlier return the loop is
    // dropped without ever having owned a file.
    loop.mic_.writer.emplace(std::move(*mic_writer));
    loop.sys_.writer.emplace(std::move(*sys_writer));
    return loop;
}

void MixerLoop::drain_both() {
    sys_.pass.clear();
    mic_.pass.clear();
    drain_sck(sys_);
    drain_mic(mic_);
}

// A refused sample is lost and left out of the file's size; only the first refusal of each file is
// reported, since a failing file usually keeps failing.
void MixerLoop::write_to(Track& track, std::string_view error_prefix) {
    for (float sample : track.pass) {
        auto written = track.writer->write_sample(sample);
        if (!written && !track.write_failed) {
            track.write_failed = true;
            print_line(std::string(error_prefix) + written.error());
        }
    }
}

void MixerLoop::write_pass() {
    sys_.total += sys_.pass.size();
    mic_.total += mic_.pass.size();
    write_to(sys_, "[mixer] sys WAV write error: ");
    write_to(mic_, "[mixer] mic WAV write error: ");
}

void MixerLoop::publish_levels() {
    const Levels levels{rms_level(sys_.level_acc), rms_level(mic_.level_acc)};
    sys_.level_acc.clear();
    mic_.level_acc.clear();
    (void)levels_.publish(levels);  // no subscriber: nothing stored, nothing to do
    level_timer_ = clock_.now();
}

bool MixerLoop::run_pass() {
    if (stop_) {
        switch (stop_.poll()) {
            case StopPoll::Fired:
                return false;
            case StopPoll::SenderGone:
                stop_ = StopReceiver();  // nothing can stop the loop now; stop asking
                break;
            case StopPoll::Pending:
                break;
        }
    }
    drain_both();
    if (sys_.pass.empty() && mic_.pass.empty()) {
        clock_.sleep(kIdleSleep);
        return true;
    }
    write_pass();
    append(sys_.level_acc, sys_.pass);
    append(mic_.level_acc, mic_.pass);
    if (clock_.now() - level_timer_ >= kLevelInterval) publish_levels();
    return true;
}

MixerOutcome MixerLoop::finish() {
    drain_both();
    write_pass();
    if (auto done = mic_.writer->finalize(); !done) {
        print_line("[mixer] mic WAV finalize error: " + done.error());
    }
    if (auto done = sys_.writer->finalize(); !done) {
        print_line("[mixer] sys WAV finalize error: " + done.error());
    }
    const auto outcome_of = [](const Track& track) {
        return TrackOutcome{track.total, track.writer->data_bytes_on_file() / sizeof(float),
                            track.writer->first_failure()};
    };
    MixerOutcome outcome{MixerEnd::Finished, outcome_of(sys_), outcome_of(mic_)};
    print_line("[mixer] written: sys=" + seconds_text(outcome.sys.samples_written) +
               "s mic=" + seconds_text(outcome.mic.samples_written) + "s (16 kHz)");
    return outcome;
}

}  // namespace capture::mixer
