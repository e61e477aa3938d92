#include "capture/engine/mixer_loop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "capture/engine/drain.hpp"
#include "capture/dsp/rms.hpp"
#include "capture/wav/stereo_output.hpp"
#include "capture/engine/timed_drain.hpp"
#include "util/console.hpp"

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

MixerLoop::MixerLoop(Track sys, Track mic, LevelSender levels, StopReceiver stop, MixerClock clock)
    : clock_(std::move(clock)),
      levels_(std::move(levels)),
      mic_(std::move(mic)),
      sys_(std::move(sys)),
      stop_(std::move(stop)) {
    for (Track* track : {&sys_, &mic_}) {
        track->pass.reserve(kPassCapacity);
        track->level_acc.reserve(kLevelCapacity);
    }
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
    loop.mic_.writer.emplace(std::move(*mic_writer));
    loop.sys_.writer.emplace(std::move(*sys_writer));
    return loop;
}

std::expected<MixerLoop, std::string> MixerLoop::open(MixerSetup setup) {
    const std::uint32_t rate = setup.output_rate;
    auto sck_converter =
        FftResampler::create(kSckRate, rate, kSckChunkFrames, 1, 1, FixedSide::Input);
    if (!sck_converter) return std::unexpected("SCK resampler: " + sck_converter.error());
    // Without a microphone track its rate is unknown; any valid converter will do.
    const std::uint32_t mic_rate = setup.mic_consumer ? setup.mic_sample_rate : kSckRate;
    const std::size_t mic_chunk = mic_rate / 50;  // 20 ms
    auto mic_converter = FftResampler::create(mic_rate, rate, mic_chunk, 1, 1, FixedSide::Input);
    if (!mic_converter) return std::unexpected("mic resampler: " + mic_converter.error());

    const bool with_mic = static_cast<bool>(setup.mic_consumer);
    const bool with_sys = static_cast<bool>(setup.sck_consumer);
    // Buffers and the level timer come before either file is opened.
    MixerLoop loop(
        Track(std::move(setup.sck_consumer), std::move(*sck_converter), kSckChunkFrames,
              kSckBlockSamples, kSckChunkFrames),
        Track(std::move(setup.mic_consumer), std::move(*mic_converter), mic_chunk, mic_chunk, 0),
        std::move(setup.levels), std::move(setup.stop), std::move(setup.clock));
    loop.output_rate_ = rate;
    loop.mic_rate_ = mic_rate;
    for (Track* track : {&loop.sys_, &loop.mic_}) {
        track->pass.reserve(rate);           // one second of output
        track->level_acc.reserve(rate / 4);  // one level interval
    }
    loop.on_levels_ = std::move(setup.on_levels);
    loop.print_summary_ = setup.print_summary;
    loop.max_samples_ = setup.max_samples;
    loop.sys_written_ = std::move(setup.sys_written);
    loop.mic_written_ = std::move(setup.mic_written);
    loop.stop_requested_ns_ = std::move(setup.stop_requested_ns);

    // The 32-bit float file takes the writer of the test program; anything else a TrackOutput.
    const auto open_track = [rate](Track& track,
                                   const TrackTarget& target) -> std::expected<void, std::string> {
        if (target.callback || target.encoding != OutputEncoding::Float32) {
            auto output = open_track_output(target, rate);
            if (!output) return std::unexpected(std::move(output.error()));
            track.sink = std::move(*output);
            return {};
        }
        auto writer = WavWriter::create(target.path, WavFormat{rate, 1, 32});
        if (!writer) return std::unexpected(std::move(writer.error()));
        track.writer.emplace(std::move(*writer));
        return {};
    };
    if (setup.stereo) {
        if (!with_mic || !with_sys) {
            return std::unexpected(std::string("a two-channel file needs both tracks"));
        }
        auto outputs = open_stereo_outputs(setup.stereo->path, setup.stereo->encoding, rate,
                                           std::size_t{kStereoMaxLeadSeconds} * rate);
        if (!outputs) {
            return std::unexpected("[mixer] Failed to open WAV writer at " + setup.stereo->path +
                                   ": " + outputs.error());
        }
        loop.mic_.sink = std::move(outputs->left);
        loop.sys_.sink = std::move(outputs->right);
        return loop;
    }
    if (with_mic) {
        if (auto opened = open_track(loop.mic_, setup.mic); !opened) {
            return std::unexpected("[mixer] Failed to open mic WAV writer at " + setup.mic.path +
                                   ": " + opened.error());
        }
    }
    if (with_sys) {
        if (auto opened = open_track(loop.sys_, setup.sys); !opened) {
            // Discarding the microphone writer finalises it: a valid empty WAV.
            return std::unexpected("[mixer] Failed to open sys WAV writer at " + setup.sys.path +
                                   ": " + opened.error());
        }
    }
    return loop;
}

void MixerLoop::skip_waiting() {
    for (Track* track : {&sys_, &mic_}) {
        while (track->consumer && track->consumer.pop_block(track->block)) {
        }
    }
}

bool MixerLoop::delivered_any() const {
    for (const Track* track : {&sys_, &mic_}) {
        if (track->consumer && track->consumer.position() + track->consumer.available() > 0) {
            return true;
        }
    }
    return false;
}

void MixerLoop::cap(Track& track) const {
    if (max_samples_ == 0) return;
    const std::uint64_t room = track.total >= max_samples_ ? 0 : max_samples_ - track.total;
    if (track.pass.size() > room) track.pass.resize(static_cast<std::size_t>(room));
}

void MixerLoop::keep_on_timeline(std::chrono::steady_clock::time_point start,
                                 GapCauseNote* mic_note, GapCauseNote* sys_note,
                                 bool correct_drift) {
    if (sys_.consumer) {
        sys_.timed.emplace(TrackKind::sys, start, kSckRate, platform::kSystemAudioFormat.channels,
                           output_rate_, sys_.converter.output_delay(), sys_.max_output, sys_note);
    }
    if (mic_.consumer) {
        mic_.timed.emplace(TrackKind::mic, start, mic_rate_, 1, output_rate_,
                           mic_.converter.output_delay(), mic_.max_output, mic_note);
    }
    for (Track* track : {&sys_, &mic_}) {
        if (track->timed) track->timed->correct = correct_drift;
    }
    idle_sleep_ = kTimelineIdleSleep;
}

const TrackTimeline* MixerLoop::timeline(TrackKind track) const {
    const Track& held = track == TrackKind::mic ? mic_ : sys_;
    return held.timed ? &held.timed->timeline : nullptr;
}

std::optional<DriftReport> MixerLoop::drift(TrackKind track) const {
    const Track& held = track == TrackKind::mic ? mic_ : sys_;
    if (!held.timed) return std::nullopt;
    return held.timed->drift();
}

void MixerLoop::drain_both(bool final) {
    sys_.pass.clear();
    mic_.pass.clear();
    const auto now = clock_.now();
    if (sys_.consumer) {
        if (sys_.timed) {
            drain_timed(sys_, true, now, final);
        } else {
            drain_sck(sys_);
        }
    }
    if (mic_.consumer) {
        if (mic_.timed) {
            drain_timed(mic_, false, now, final);
        } else {
            drain_mic(mic_);
        }
    }
    cap(sys_);
    cap(mic_);
}

void MixerLoop::end_on_timeline(Track& track, std::chrono::steady_clock::time_point end,
                                bool system) {
    if (!track.timed) return;
    TimedTrack& timed = *track.timed;
    // The last, partial block goes through the converter with silence after it; what the
    // converter still holds of the device's frames comes out with it. What came after the end
    // (the streams run until they are released) is cut off.
    const std::uint64_t target = timed.timeline.due_at(end);
    // What was fed makes this much output, give or take what the ratio stage added or removed.
    const double made = static_cast<double>(timed.to_output(timed.fed_frames)) +
                        (timed.correct ? timed.ratio.net_added() : 0.0);
    const std::uint64_t real_end =
        std::min(static_cast<std::uint64_t>(std::max(0.0, std::floor(made))), target);
    // Blocks of silence push out what the converter still holds (its delay may exceed a block).
    for (int flush = 0; flush < 8 && track.total + track.pass.size() < real_end; ++flush) {
        std::fill(track.block.begin() + static_cast<std::ptrdiff_t>(timed.fill), track.block.end(),
                  0.0f);
        timed.fill = track.block.size();
        timed.zeros = 0;
        drain_timed(track, system, end, true);
    }
    const std::uint64_t have = track.total + track.pass.size();
    // A device that stopped delivering before the end leaves a gap there; what the servers had
    // not delivered yet of the last moments (their fragments) is left out rather than silenced.
    if (have + timed.output_rate / 10 < target) {
        const std::uint64_t missing = target - have;
        timed.timeline.list_gap(
            have, missing, timed.note ? timed.note->end(GapCause::stalled) : GapCause::stalled);
        track.pass.resize(track.pass.size() + static_cast<std::size_t>(missing), 0.0f);
    } else if (have > target) {
        const std::uint64_t extra = std::min<std::uint64_t>(have - target, track.pass.size());
        track.pass.resize(track.pass.size() - static_cast<std::size_t>(extra));
    }
}

// A refused sample is lost and left out of the file's size; only the first refusal of each file is
// reported, since a failing file usually keeps failing.
void MixerLoop::write_to(Track& track, std::string_view error_prefix) {
    if (track.sink) {
        auto written = track.sink->write(track.pass);
        if (!written && !track.write_failed) {
            track.write_failed = true;
            print_line(std::string(error_prefix) + written.error());
        }
        return;
    }
    if (!track.writer) return;  // a track not recorded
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
    for (Track* track : {&sys_, &mic_}) {
        if (track->timed) track->timed->timeline.advance(track->pass.size());
    }
    if (sys_written_) sys_written_->store(sys_.total, std::memory_order_relaxed);
    if (mic_written_) mic_written_->store(mic_.total, std::memory_order_relaxed);
    write_to(sys_, "[mixer] sys WAV write error: ");
    write_to(mic_, "[mixer] mic WAV write error: ");
}

void MixerLoop::publish_levels() {
    const Levels levels{rms_level(sys_.level_acc), rms_level(mic_.level_acc)};
    if (on_levels_) {
        on_levels_(LevelReport{levels,
                               {peak_of(sys_.level_acc), peak_of(mic_.level_acc)},
                               sys_.level_acc.size(),
                               mic_.level_acc.size()});
    }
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
        clock_.sleep(idle_sleep_);
        return true;
    }
    write_pass();
    append(sys_.level_acc, sys_.pass);
    append(mic_.level_acc, mic_.pass);
    if (clock_.now() - level_timer_ >= kLevelInterval) publish_levels();
    return true;
}

MixerOutcome MixerLoop::finish() {
    auto end = clock_.now();
    if (stop_requested_ns_) {
        if (const std::uint64_t ns = stop_requested_ns_->load(std::memory_order_acquire); ns != 0) {
            end =
                std::min(end, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
        }
    }
    // What was captured up to the end is still on its way (the servers deliver in fragments):
    // wait a little for the deliveries that arrive after it.
    const auto delivered = [this, end] {
        for (Track* track : {&sys_, &mic_}) {
            if (!track->consumer || !track->timed) continue;
            DeliveryMark mark;
            while (track->consumer.pop_mark(mark)) track->timed->timing.observe(mark);
            if (!track->timed->timing.covers(end)) return false;
        }
        return true;
    };
    for (int wait = 0; wait < kEndWaitPasses && !delivered(); ++wait) clock_.sleep(kIdleSleep);
    drain_both(true);
    if (sys_.consumer) end_on_timeline(sys_, end, true);
    if (mic_.consumer) end_on_timeline(mic_, end, false);
    cap(sys_);
    cap(mic_);
    write_pass();
    const auto finalize = [](Track& track) -> std::expected<void, std::string> {
        if (track.sink) return track.sink->finalize();
        if (track.writer) return track.writer->finalize();
        return {};
    };
    if (auto done = finalize(mic_); !done) {
        mic_.write_failed = true;
        print_line("[mixer] mic WAV finalize error: " + done.error());
    }
    if (auto done = finalize(sys_); !done) {
        sys_.write_failed = true;
        print_line("[mixer] sys WAV finalize error: " + done.error());
    }
    const auto outcome_of = [](const Track& track) {
        TrackOutcome outcome{track.total, 0, std::nullopt};
        if (track.sink) {
            outcome.samples_written = track.sink->samples_on_file();
            outcome.failure = track.sink->first_failure();
        } else if (track.writer) {
            outcome.samples_written = track.writer->data_bytes_on_file() / sizeof(float);
            outcome.failure = track.writer->first_failure();
        }
        return outcome;
    };
    MixerOutcome outcome{MixerEnd::Finished, outcome_of(sys_), outcome_of(mic_)};
    if (print_summary_) {
        print_line(
            "[mixer] written: sys=" + seconds_text(outcome.sys.samples_written, output_rate_) +
            "s mic=" + seconds_text(outcome.mic.samples_written, output_rate_) + "s (" +
            rate_text(output_rate_) + ")");
    }
    return outcome;
}

}  // namespace capture::mixer
