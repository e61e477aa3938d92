#include "capture/mixer_loop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "capture/console.hpp"
#include "capture/drain.hpp"
#include "capture/rms.hpp"

namespace capture::mixer {
namespace {

std::string seconds_text(std::uint64_t samples, std::uint32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(samples) / rate);
    return text;
}

std::string rate_text(std::uint32_t rate) {
    char text[32];
    if (rate % 1000 == 0) {
        std::snprintf(text, sizeof text, "%u kHz", rate / 1000);
    } else {
        std::snprintf(text, sizeof text, "%u Hz", rate);
    }
    return text;
}

float peak_of(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    return peak;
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
                     std::size_t mic_chunk, LevelSender levels, StopReceiver stop, MixerClock clock,
                     std::uint32_t output_rate)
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
      output_rate_(output_rate),
      stop_(std::move(stop)) {
    // One second of output per pass, 250 ms per level interval.
    sys_pass_.reserve(output_rate);
    mic_pass_.reserve(output_rate);
    sys_level_acc_.reserve(output_rate / 4);
    mic_level_acc_.reserve(output_rate / 4);
    level_timer_ = clock_.now();
}

std::optional<MixerLoop> MixerLoop::start(SampleConsumer sck_consumer, SampleConsumer mic_consumer,
                                          std::uint32_t mic_sample_rate, LevelSender levels,
                                          std::string mic_path, std::string sys_path,
                                          StopReceiver stop, MixerClock clock) {
    MixerSetup setup;
    setup.sck_consumer = std::move(sck_consumer);
    setup.mic_consumer = std::move(mic_consumer);
    setup.mic_sample_rate = mic_sample_rate;
    setup.levels = std::move(levels);
    setup.mic.path = std::move(mic_path);
    setup.sys.path = std::move(sys_path);
    setup.stop = std::move(stop);
    setup.clock = std::move(clock);
    auto loop = open(std::move(setup));
    if (!loop) {
        print_line(loop.error());
        return std::nullopt;
    }
    return std::move(*loop);
}

std::expected<MixerLoop, std::string> MixerLoop::open(MixerSetup setup) {
    const std::uint32_t rate = setup.output_rate;
    auto sck_converter =
        FftResampler::create(kSckRate, rate, kSckChunkFrames, 1, 1, FixedSide::Input);
    if (!sck_converter) return std::unexpected("SCK resampler: " + sck_converter.error());
    // Without a microphone track the rate is unknown; any valid converter will do.
    const std::uint32_t mic_rate = setup.mic_consumer ? setup.mic_sample_rate : kSckRate;
    const std::size_t mic_chunk = mic_rate / 50;  // 20 ms
    auto mic_converter = FftResampler::create(mic_rate, rate, mic_chunk, 1, 1, FixedSide::Input);
    if (!mic_converter) return std::unexpected("mic resampler: " + mic_converter.error());

    const bool with_mic = static_cast<bool>(setup.mic_consumer);
    const bool with_sys = static_cast<bool>(setup.sck_consumer);
    // Buffers and the level timer come before either file is opened.
    MixerLoop loop(std::move(*sck_converter), std::move(*mic_converter),
                   std::move(setup.sck_consumer), std::move(setup.mic_consumer), mic_chunk,
                   std::move(setup.levels), std::move(setup.stop), std::move(setup.clock), rate);
    loop.on_levels_ = std::move(setup.on_levels);
    loop.print_summary_ = setup.print_summary;
    loop.max_samples_ = setup.max_samples;
    loop.sys_written_ = std::move(setup.sys_written);
    loop.mic_written_ = std::move(setup.mic_written);

    if (with_mic) {
        auto mic_writer = open_track_output(setup.mic, rate);
        if (!mic_writer) {
            return std::unexpected("[mixer] Failed to open mic WAV writer at " + setup.mic.path +
                                   ": " + mic_writer.error());
        }
        loop.mic_writer_ = std::move(*mic_writer);
    }
    if (with_sys) {
        auto sys_writer = open_track_output(setup.sys, rate);
        if (!sys_writer) {
            // Discarding the microphone writer finalises it: a valid empty WAV.
            return std::unexpected("[mixer] Failed to open sys WAV writer at " + setup.sys.path +
                                   ": " + sys_writer.error());
        }
        loop.sys_writer_ = std::move(*sys_writer);
    }
    return loop;
}

void MixerLoop::drain_both() {
    sys_pass_.clear();
    mic_pass_.clear();
    if (sck_consumer_) {
        drain_sck(sck_consumer_, sck_block_, sck_mono_, sck_converter_, sck_max_output_,
                  sck_output_, sys_pass_);
    }
    if (mic_consumer_) {
        drain_mic(mic_consumer_, mic_chunk_, mic_block_, mic_converter_, mic_max_output_,
                  mic_output_, mic_pass_);
    }
    cap(sys_pass_, sys_total_);
    cap(mic_pass_, mic_total_);
}

void MixerLoop::skip_waiting() {
    while (sck_consumer_ && sck_consumer_.pop_block(sck_block_)) {
    }
    while (mic_consumer_ && mic_consumer_.pop_block(mic_block_)) {
    }
}

void MixerLoop::cap(std::vector<float>& pass, std::uint64_t total) const {
    if (max_samples_ == 0) return;
    const std::uint64_t room = total >= max_samples_ ? 0 : max_samples_ - total;
    if (pass.size() > room) pass.resize(static_cast<std::size_t>(room));
}

// A refused sample is lost and left out of the file's size; only the first refusal of each file is
// reported, since a failing file usually keeps failing.
void MixerLoop::write_to(TrackOutput& output, const std::vector<float>& samples,
                         bool& failed_before, std::string_view error_prefix) {
    auto written = output.write(samples);
    if (!written && !failed_before) {
        failed_before = true;
        print_line(std::string(error_prefix) + written.error());
    }
}

void MixerLoop::write_pass() {
    sys_total_ += sys_pass_.size();
    mic_total_ += mic_pass_.size();
    if (sys_written_) sys_written_->store(sys_total_, std::memory_order_relaxed);
    if (mic_written_) mic_written_->store(mic_total_, std::memory_order_relaxed);
    if (sys_writer_) {
        write_to(*sys_writer_, sys_pass_, sys_write_failed_, "[mixer] sys WAV write error: ");
    }
    if (mic_writer_) {
        write_to(*mic_writer_, mic_pass_, mic_write_failed_, "[mixer] mic WAV write error: ");
    }
}

void MixerLoop::publish_levels() {
    const Levels levels{rms_level(sys_level_acc_), rms_level(mic_level_acc_)};
    if (on_levels_) {
        on_levels_(LevelReport{levels,
                               {peak_of(sys_level_acc_), peak_of(mic_level_acc_)},
                               sys_level_acc_.size(),
                               mic_level_acc_.size()});
    }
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

void MixerLoop::finish() {
    drain_both();
    write_pass();
    if (mic_writer_) {
        if (auto done = mic_writer_->finalize(); !done) {
            mic_write_failed_ = true;
            print_line("[mixer] mic WAV finalize error: " + done.error());
        }
    }
    if (sys_writer_) {
        if (auto done = sys_writer_->finalize(); !done) {
            sys_write_failed_ = true;
            print_line("[mixer] sys WAV finalize error: " + done.error());
        }
    }
    if (!print_summary_) return;
    print_line("[mixer] written: sys=" + seconds_text(sys_total_, output_rate_) + "s mic=" +
               seconds_text(mic_total_, output_rate_) + "s (" + rate_text(output_rate_) + ")");
}

}  // namespace capture::mixer
