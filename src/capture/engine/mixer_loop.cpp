#include "capture/engine/mixer_loop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <thread>

#include "capture/dsp/rms.hpp"
#include "capture/engine/block_conversion.hpp"
#include "capture/engine/drain.hpp"
#include "capture/engine/timed_drain.hpp"
#include "capture/wav/stereo_output.hpp"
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

// The system audio's ring holds (left, right) pairs, the microphone's mono samples.
bool holds_pairs(const Track& track) {
    return track.source.channels == 2;
}

// Appends to the track's pass what its ring holds in whole blocks (on the timeline: what has
// settled, silence included).
void drain(Track& track, std::chrono::steady_clock::time_point now, bool final) {
    if (track.timed) {
        drain_timed(track, holds_pairs(track), now, final);
    } else if (holds_pairs(track)) {
        drain_sck(track);
    } else {
        drain_mic(track);
    }
}

// Exact zeros in `samples`, which start at timeline position `from`, wherever `gaps` lists one.
// `next`: the first gap not yet behind `from` (which only grows from call to call).
void zero_gaps(std::span<const Gap> gaps, std::size_t& next, std::uint64_t from,
               std::span<float> samples) {
    const std::uint64_t to = from + samples.size();
    while (next < gaps.size() && gaps[next].start + gaps[next].length <= from) ++next;
    for (std::size_t i = next; i < gaps.size() && gaps[i].start < to; ++i) {
        const std::uint64_t begin = std::max(gaps[i].start, from);
        const std::uint64_t end = std::min(gaps[i].start + gaps[i].length, to);
        if (begin >= end) continue;
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(begin - from),
                  samples.begin() + static_cast<std::ptrdiff_t>(end - from), 0.0f);
    }
}

// A listed gap is silence: exact zeros in the file. What the converter made of the silence fed
// through it is not quite that: a transform that holds audio beside the silence spreads its
// rounding (some 1e-8 to 1e-9) over all of it.
void zero_listed_gaps(Track& track) {
    zero_gaps(track.timed->timeline.gaps(), track.timed->next_gap, track.total, track.pass);
}

// A refused sample is lost and left out of the file's size; only the first refusal of each file is
// reported, since a failing file usually keeps failing.
void write_to(Track& track,
              const std::function<void(TrackKind, std::uint64_t, const std::string&)>& failed) {
    if (!track.sink) return;  // a track not recorded
    count_clips(track);
    auto written = track.sink->write(track.pass);
    if (!written && !track.write_failed) {
        track.write_failed = true;
        print_line("[mixer] " + std::string(file_name(track.source.kind)) +
                   " WAV write error: " + written.error());
        if (failed) {
            failed(track.source.kind, track.sink->samples_on_file(),
                   track.sink->first_failure().value_or(written.error()));
        }
    }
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
    for (Track* track : tracks()) {
        track->pass.reserve(kPassCapacity);
        track->level_acc.reserve(kLevelCapacity);
    }
    level_timer_ = clock_.now();
}

namespace {

// The converter and the buffers of a track of `source`, 20 ms chunks of its frames converted to
// `output_rate`; the error is the converter's line.
std::expected<Track, std::string> make_track(TrackSource source, SampleConsumer ring,
                                             std::uint32_t output_rate) {
    const std::size_t chunk = source.input_rate / 50;  // 20 ms
    auto converter =
        FftResampler::create(source.input_rate, output_rate, chunk, 1, 1, FixedSide::Input);
    if (!converter) {
        return std::unexpected(std::string(converter_name(source.kind)) +
                               " resampler: " + converter.error());
    }
    Track track(std::move(ring), std::move(*converter), chunk, source.channels * chunk,
                source.channels > 1 ? chunk : 0);
    track.source = source;
    return track;
}

}  // namespace

std::expected<MixerLoop, MixerEnd> MixerLoop::start(SampleConsumer sck_consumer,
                                                    SampleConsumer mic_consumer,
                                                    std::uint32_t mic_sample_rate,
                                                    LevelSender levels, std::string mic_path,
                                                    std::string sys_path, StopReceiver stop,
                                                    MixerClock clock) {
    MixerSetup setup;
    setup.sck_consumer = std::move(sck_consumer);
    setup.mic_consumer = std::move(mic_consumer);
    setup.mic_sample_rate = mic_sample_rate;
    setup.levels = std::move(levels);
    setup.mic.path = std::move(mic_path);
    setup.sys.path = std::move(sys_path);
    setup.stop = std::move(stop);
    setup.clock = std::move(clock);
    auto loop = open_loop(std::move(setup));
    if (!loop) {
        print_line(loop.error().line);
        return std::unexpected(loop.error().end);
    }
    return std::move(*loop);
}

std::expected<MixerLoop, std::string> MixerLoop::open(MixerSetup setup) {
    const std::string mic_path = setup.mic.path;
    auto loop = open_loop(std::move(setup));
    if (!loop) {
        OpenFailure& failure = loop.error();
        // The discarded microphone writer finalised its file, but a recording that did not start
        // leaves nothing behind; it created that file itself (exclusively, or replacing a
        // regular file).
        if (failure.end == MixerEnd::SysFileFailed) {
            (void)std::remove(mic_path.c_str());
        }
        if (failure.path.empty()) return std::unexpected(std::move(failure.line));
        return std::unexpected("cannot create " + failure.path + ": " + failure.reason);
    }
    return std::move(*loop);
}

std::expected<MixerLoop, MixerLoop::OpenFailure> MixerLoop::open_loop(MixerSetup setup) {
    const std::uint32_t rate = setup.output_rate;
    const auto refused = [](std::string line, MixerEnd end = MixerEnd::NoFiles,
                            std::string path = {}, std::string reason = {}) {
        return std::unexpected(
            OpenFailure{end, std::move(line), std::move(path), std::move(reason)});
    };
    auto sys = make_track({TrackKind::sys, kSystemRate, platform::kSystemAudioFormat.channels},
                          std::move(setup.sck_consumer), rate);
    if (!sys) return refused(std::move(sys.error()));
    // Without a microphone track its rate is unknown; any valid converter will do.
    const std::uint32_t mic_rate = setup.mic_consumer ? setup.mic_sample_rate : kSystemRate;
    auto mic = make_track({TrackKind::mic, mic_rate, 1}, std::move(setup.mic_consumer), rate);
    if (!mic) return refused(std::move(mic.error()));

    // Buffers and the level timer come before either file is opened.
    MixerLoop loop(std::move(*sys), std::move(*mic), std::move(setup.levels), std::move(setup.stop),
                   std::move(setup.clock));
    loop.output_rate_ = rate;
    for (Track* track : loop.tracks()) {
        track->pass.reserve(rate);           // one second of output
        track->level_acc.reserve(rate / 4);  // one level interval
    }
    loop.on_levels_ = std::move(setup.on_levels);
    loop.on_write_failure_ = std::move(setup.on_write_failure);
    loop.print_summary_ = setup.print_summary;
    loop.max_samples_ = setup.max_samples;
    loop.sys_.written = std::move(setup.sys_written);
    loop.mic_.written = std::move(setup.mic_written);
    loop.sys_.non_finite = std::move(setup.sys_non_finite);
    loop.mic_.non_finite = std::move(setup.mic_non_finite);
    loop.sys_.clipped = std::move(setup.sys_clipped);
    loop.mic_.clipped = std::move(setup.mic_clipped);
    loop.stop_requested_ns_ = std::move(setup.stop_requested_ns);
    loop.mic_converters_ = std::move(setup.mic_converters);
    loop.pause_watch_ =
        setup.pause_watch ? std::move(setup.pause_watch) : std::make_shared<PauseWatch>();

    if (setup.echo_cancel && loop.mic_.consumer && loop.sys_.consumer) {
        auto stage = echo::EchoStage::create(rate);
        if (!stage) return refused("[mixer] echo cancellation: " + stage.error());
        loop.echo_ = std::make_unique<echo::EchoStage>(std::move(*stage));
        loop.device_change_ns_ = std::move(setup.device_change_ns);
        if (!setup.raw_mic.path.empty() || setup.raw_mic.callback) {
            auto raw = open_track_output(setup.raw_mic, rate);
            if (!raw) {
                return refused("[mixer] Failed to open raw mic WAV writer at " +
                               setup.raw_mic.path + ": " + raw.error());
            }
            loop.raw_mic_ = std::move(*raw);
        }
    }
    if (setup.stereo) {
        if (!loop.mic_.consumer || !loop.sys_.consumer) {
            return refused("a two-channel file needs both tracks");
        }
        auto outputs =
            open_stereo_outputs(*setup.stereo, rate, std::size_t{kStereoMaxLeadSeconds} * rate);
        if (!outputs) {
            return refused("[mixer] Failed to open WAV writer at " + setup.stereo->path + ": " +
                               outputs.error(),
                           MixerEnd::NoFiles, setup.stereo->path, outputs.error());
        }
        loop.mic_.sink = std::move(outputs->left);
        loop.sys_.sink = std::move(outputs->right);
        return loop;
    }
    // The microphone's file first: when the system file fails, discarding the microphone output
    // finalises it, which leaves a valid empty WAV file.
    const std::pair<Track*, const TrackTarget*> outputs[] = {{&loop.mic_, &setup.mic},
                                                             {&loop.sys_, &setup.sys}};
    for (const auto& [track, target] : outputs) {
        if (!track->consumer) continue;  // a track not recorded
        auto output = open_track_output(*target, rate);
        if (!output) {
            return refused("[mixer] Failed to open " + std::string(file_name(track->source.kind)) +
                               " WAV writer at " + target->path + ": " + output.error(),
                           loop.mic_.sink ? MixerEnd::SysFileFailed : MixerEnd::NoFiles,
                           target->path, output.error());
        }
        track->sink = std::move(*output);
    }
    return loop;
}

void MixerLoop::skip_waiting() {
    for (Track* track : tracks()) {
        while (track->consumer && track->consumer.pop_block(track->block)) {
        }
    }
}

bool MixerLoop::delivered_any() const {
    for (const Track* track : tracks()) {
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
    for (Track* track : tracks()) {
        if (!track->consumer) continue;
        const TrackSource& source = track->source;
        track->timed.emplace(source.kind, start, source.input_rate, source.channels, output_rate_,
                             track->converter.output_delay(), track->max_output,
                             source.kind == TrackKind::mic ? mic_note : sys_note);
        track->timed->correct = correct_drift;
        if (source.kind == TrackKind::mic) track->timed->converters = mic_converters_.get();
    }
    timeline_start_ = start;
}

std::chrono::milliseconds MixerLoop::idle_sleep() const {
    if (!timeline_start_) return kIdleSleep;
    return clock_.now() - *timeline_start_ < kQuickPassesFor ? kTimelineIdleSleep
                                                             : kSteadyIdleSleep;
}

const TrackTimeline* MixerLoop::timeline(TrackKind track) const {
    const Track& held = track_of(track);
    return held.timed ? &held.timed->timeline : nullptr;
}

std::optional<DriftReport> MixerLoop::drift(TrackKind track) const {
    const Track& held = track_of(track);
    if (!held.timed) return std::nullopt;
    return held.timed->drift();
}

void MixerLoop::drain_both(bool final) {
    const auto now = clock_.now();
    for (Track* track : tracks()) {
        track->pass.clear();
        if (track->consumer) drain(*track, now, final);
    }
    for (Track* track : tracks()) cap(*track);
}

void MixerLoop::end_on_timeline(Track& track, std::chrono::steady_clock::time_point end) {
    if (!track.timed) return;
    TimedTrack& timed = *track.timed;
    // The last, partial block goes through the converter with silence after it; what the
    // converter still holds of the device's frames comes out with it. What came after the end
    // (the streams run until they are released) is cut off.
    const std::uint64_t target = timed.timeline.due_at(end);
    // What was fed makes this much output, give or take what the ratio stage added or removed.
    const double made = static_cast<double>(timed.position_of(timed.fed_frames)) +
                        (timed.correct ? timed.ratio.net_added() : 0.0);
    const std::uint64_t real_end =
        std::min(static_cast<std::uint64_t>(std::max(0.0, std::floor(made))), target);
    // Blocks of silence push out what the converter still holds (its delay may exceed a block).
    for (int flush = 0; flush < 8 && track.total + track.pass.size() < real_end; ++flush) {
        std::fill(track.block.begin() + static_cast<std::ptrdiff_t>(timed.fill), track.block.end(),
                  0.0f);
        timed.fill = track.block.size();
        timed.zeros = 0;
        drain_timed(track, holds_pairs(track), end, true);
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

void MixerLoop::cancel_echo(bool final) {
    if (raw_mic_ && !raw_mic_failed_) {
        if (auto written = raw_mic_->write(mic_.pass); !written) {
            raw_mic_failed_ = true;
            print_line("[mixer] raw mic WAV write error: " + written.error());
        }
    }
    // A gap on either track is a device change, a restart or a stall: the echo path after it is
    // another one, learnt again from where the gap ends.
    for (Track* track : tracks()) {
        if (!track->timed) continue;
        const TrackTimeline& timeline = track->timed->timeline;
        const auto gaps = timeline.gaps();
        const std::uint64_t count = gaps.size() + timeline.unlisted_gaps();
        std::uint64_t& seen = gaps_seen_[track == &sys_ ? 1 : 0];
        // The silence before a late first delivery has no echo path before it to forget.
        if (count > seen && !(gaps.size() == count && gaps.back().cause == GapCause::late_start)) {
            const Gap last = gaps.empty() ? Gap{} : gaps.back();
            echo_->reset_at(last.start + last.length);
        }
        seen = count;
    }
    // A stream reopened without a gap (made before the old one was broken) moves the echo path
    // just the same: from the instant it happened on the microphone's timeline.
    if (device_change_ns_ && mic_.timed) {
        const std::uint64_t ns = device_change_ns_->load(std::memory_order_acquire);
        if (ns != change_seen_ns_) {
            change_seen_ns_ = ns;
            const auto at = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::nanoseconds(ns)));
            echo_->reset_at(mic_.timed->timeline.due_at(at));
        }
    }
    echo_->push_reference(sys_.pass);
    const std::uint64_t from = echo_->emitted();
    echo_->process(mic_.pass, final);
    // What the canceller hands back where the microphone had a gap is not silence (its filter's
    // tail, its comfort noise, the frames it overlaps): the gap is made exact zeros again.
    if (mic_.timed) zero_gaps(mic_.timed->timeline.gaps(), cancelled_next_gap_, from, mic_.pass);
}

void MixerLoop::write_pass(bool final) {
    for (Track* track : tracks()) {
        if (track->timed) zero_listed_gaps(*track);
        track->total += track->pass.size();
        if (track->timed) track->timed->timeline.advance(track->pass.size());
        if (track->written) track->written->store(track->total, std::memory_order_relaxed);
    }
    if (echo_) cancel_echo(final);
    for (Track* track : tracks()) write_to(*track, on_write_failure_);
}

std::optional<echo::EchoReport> MixerLoop::echo_report() const {
    if (!echo_) return std::nullopt;
    return echo_->report();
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
    // Before the drain: the gaps judged from here on may begin in the stop.
    if (const auto stopped = pause_watch_->look(clock_.now())) {
        for (Track* track : tracks()) {
            if (track->timed) track->timed->timeline.note_pause(stopped->from, stopped->to);
        }
    }
    drain_both();
    if (sys_.pass.empty() && mic_.pass.empty()) {
        clock_.sleep(idle_sleep());
        return true;
    }
    write_pass();
    for (Track* track : tracks()) append(track->level_acc, track->pass);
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
        for (Track* track : tracks()) {
            if (!track->consumer || !track->timed) continue;
            DeliveryMark mark;
            while (track->consumer.pop_mark(mark)) track->timed->timing.observe(mark);
            if (!track->timed->timing.covers(end)) return false;
        }
        return true;
    };
    for (int wait = 0; wait < kEndWaitPasses && !delivered(); ++wait) clock_.sleep(kIdleSleep);
    drain_both(true);
    for (Track* track : tracks()) {
        if (track->consumer) end_on_timeline(*track, end);
        cap(*track);
    }
    write_pass(true);
    if (raw_mic_) {
        if (auto done = raw_mic_->finalize(); !done) {
            print_line("[mixer] raw mic WAV finalize error: " + done.error());
        }
    }
    // The microphone's output is finalised first.
    for (Track* track : {&mic_, &sys_}) {
        if (!track->sink) continue;
        if (auto done = track->sink->finalize(); !done) {
            track->write_failed = true;
            print_line("[mixer] " + std::string(file_name(track->source.kind)) +
                       " WAV finalize error: " + done.error());
        }
    }
    const auto outcome_of = [](const Track& track) {
        TrackOutcome outcome{track.total, 0, std::nullopt};
        if (track.sink) {
            outcome.samples_written = track.sink->samples_on_file();
            outcome.failure = track.sink->first_failure();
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
