#include "capture/mixer_loop.hpp"

#include <cstdio>
#include <thread>

#include "capture/console.hpp"
#include "capture/drain.hpp"
#include "capture/rms.hpp"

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

MixerClock steady_mixer_clock() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

MixerLoop::MixerLoop(FftResampler sck_converter, FftResampler mic_converter,
                     SampleConsumer sck_consumer, SampleConsumer mic_consumer,
                     std::size_t mic_chunk, LevelSender levels, StopReceiver stop, MixerClock clock)
    : clock_(std::move(clock)),
      sck_consumer_(std::move(sck_consumer)),
      mic_consumer_(std::move(mic_consumer)),
      levels_(std::move(levels)),
      sck_converter_(std::move(sck_converter)),
      mic_converter_(std::move(mic_converter)),
      mic_chunk_(mic_chunk),
      sck_max_output_(sck_converter_.max_output_frames()),
      mic_max_output_(mic_converter_.max_output_frames()),
      sck_block_(kSckBlockSamples, 0.0f),
      sck_mono_(kSckChunkFrames, 0.0f),
      mic_block_(mic_chunk, 0.0f),
      sck_output_(1, std::vector<float>(sck_max_output_, 0.0f)),
      mic_output_(1, std::vector<float>(mic_max_output_, 0.0f)),
      stop_(std::move(stop)) {
    sys_pass_.reserve(kPassCapacity);
    mic_pass_.reserve(kPassCapacity);
    sys_level_acc_.reserve(kLevelCapacity);
    mic_level_acc_.reserve(kLevelCapacity);
    level_timer_ = clock_.now();
}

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
    const std::size_t mic_chunk = mic_sample_rate / 50;  // 20 ms
    auto mic_converter =
        FftResampler::create(mic_sample_rate, kOutputRate, mic_chunk, 1, 1, FixedSide::Input);
    if (!mic_converter) {
        print_line("mic resampler: " + mic_converter.error());
        return std::unexpected(MixerEnd::NoFiles);
    }

    // Buffers and the level timer come before either file is opened.
    MixerLoop loop(std::move(*sck_converter), std::move(*mic_converter), std::move(sck_consumer),
                   std::move(mic_consumer), mic_chunk, std::move(levels), std::move(stop),
                   std::move(clock));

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
    loop.mic_writer_.emplace(std::move(*mic_writer));
    loop.sys_writer_.emplace(std::move(*sys_writer));
    return loop;
}

void MixerLoop::drain_both() {
    sys_pass_.clear();
    mic_pass_.clear();
    drain_sck(sck_consumer_, sck_block_, sck_mono_, sck_converter_, sck_max_output_, sck_output_,
              sys_pass_);
    drain_mic(mic_consumer_, mic_chunk_, mic_block_, mic_converter_, mic_max_output_, mic_output_,
              mic_pass_);
}

// A refused sample is lost and left out of the file's size; only the first refusal of each file is
// reported, since a failing file usually keeps failing.
void MixerLoop::write_to(WavWriter& writer, const std::vector<float>& samples, bool& failed_before,
                         std::string_view error_prefix) {
    for (float sample : samples) {
        auto written = writer.write_sample(sample);
        if (!written && !failed_before) {
            failed_before = true;
            print_line(std::string(error_prefix) + written.error());
        }
    }
}

void MixerLoop::write_pass() {
    sys_total_ += sys_pass_.size();
    mic_total_ += mic_pass_.size();
    write_to(*sys_writer_, sys_pass_, sys_write_failed_, "[mixer] sys WAV write error: ");
    write_to(*mic_writer_, mic_pass_, mic_write_failed_, "[mixer] mic WAV write error: ");
}

void MixerLoop::publish_levels() {
    const Levels levels{rms_level(sys_level_acc_), rms_level(mic_level_acc_)};
    sys_level_acc_.clear();
    mic_level_acc_.clear();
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
    if (sys_pass_.empty() && mic_pass_.empty()) {
        clock_.sleep(kIdleSleep);
        return true;
    }
    write_pass();
    append(sys_level_acc_, sys_pass_);
    append(mic_level_acc_, mic_pass_);
    if (clock_.now() - level_timer_ >= kLevelInterval) publish_levels();
    return true;
}

MixerOutcome MixerLoop::finish() {
    drain_both();
    write_pass();
    if (auto done = mic_writer_->finalize(); !done) {
        print_line("[mixer] mic WAV finalize error: " + done.error());
    }
    if (auto done = sys_writer_->finalize(); !done) {
        print_line("[mixer] sys WAV finalize error: " + done.error());
    }
    const auto track = [](const WavWriter& writer, std::uint64_t produced) {
        return TrackOutcome{produced, writer.data_bytes_on_file() / sizeof(float),
                            writer.first_failure()};
    };
    MixerOutcome outcome{MixerEnd::Finished, track(*sys_writer_, sys_total_),
                         track(*mic_writer_, mic_total_)};
    print_line("[mixer] written: sys=" + seconds_text(outcome.sys.samples_written) +
               "s mic=" + seconds_text(outcome.mic.samples_written) + "s (16 kHz)");
    return outcome;
}

}  // namespace capture::mixer
