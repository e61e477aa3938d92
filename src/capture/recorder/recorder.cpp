#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "capture/dsp/rate_steps.hpp"
#include "capture/engine/mixer.hpp"
#include "capture/engine/mixer_loop.hpp"
#include "capture/output/frame_writer.hpp"
#include "capture/recorder/health_monitor.hpp"
#include "capture/recorder/recorder_access.hpp"
#include "capture/rt/level_cell.hpp"
#include "capture/rt/stop_signal.hpp"
#include "capture/rt/wall_clock.hpp"
#include "capture/sources/pipeline.hpp"
#include "capture/sources/watchdog.hpp"
#include "capture/wav/os_error.hpp"
#include "platform/device_choice.hpp"
#include "util/console.hpp"

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::size_t index_of(Track track) {
    return track == Track::Mic ? 0 : 1;
}

milliseconds since(Clock::time_point then, Clock::time_point now) {
    return std::chrono::duration_cast<milliseconds>(now - then);
}

Device to_device(const platform::DeviceInfo& info) {
    return Device{info.name,   info.description, info.sample_rate, info.channels,
                  info.format, info.is_default,  info.id};
}

// The name a summary shows for a device: the listed name of the chosen one (whether its name, id
// or description chose it), or the default's when it can be listed.
std::string device_name(const std::string& chosen,
                        std::expected<std::vector<platform::DeviceInfo>, std::string> listed) {
    if (!chosen.empty()) {
        if (!listed) return chosen;
        const auto found = platform::choose_device(*listed, chosen);
        return found ? (*listed)[*found].name : chosen;
    }
    if (listed) {
        for (const auto& device : *listed) {
            if (device.is_default) return device.name;
        }
    }
    return "default";
}

TrackGap::Cause public_cause(GapCause cause) {
    switch (cause) {
        case GapCause::late_start:
            return TrackGap::Cause::LateStart;
        case GapCause::device_gone:
            return TrackGap::Cause::DeviceGone;
        case GapCause::server_restart:
            return TrackGap::Cause::ServerRestart;
        case GapCause::ring_full:
            return TrackGap::Cause::RingFull;
        case GapCause::paused:
            return TrackGap::Cause::Paused;
        case GapCause::device_changed:
            return TrackGap::Cause::DeviceChanged;
        case GapCause::stalled:
            break;
    }
    return TrackGap::Cause::Stalled;
}

DeviceChange::Reason change_reason(platform::StreamChange why) {
    switch (why) {
        case platform::StreamChange::default_changed:
            return DeviceChange::Reason::DefaultChanged;
        case platform::StreamChange::stalled:
            return DeviceChange::Reason::Stalled;
        case platform::StreamChange::server_restarted:
            return DeviceChange::Reason::ServerRestarted;
        case platform::StreamChange::stream_failed:
            break;
    }
    return DeviceChange::Reason::Reconnected;
}

}  // namespace

// Device changes, from the threads that reopen streams to the caller, behind one short lock.
struct ChangeQueue {
    struct Change {
        Track track = Track::Mic;
        bool reopened = true;  // false: a device that cannot carry the track
        std::string device;
        DeviceChange::Reason reason = DeviceChange::Reason::DefaultChanged;
        std::string text;
        Clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Change> changes;
    // The instant of the latest reopened stream (steady clock, ns since its epoch), for the
    // mixer's echo canceller: the echo path after it is another one.
    HealthCounter last_reopen_ns = make_health_counter();

    // Any thread.
    void push(Change change) {
        change.at = Clock::now();
        if (change.reopened) {
            last_reopen_ns->store(
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               change.at.time_since_epoch())
                                               .count()),
                std::memory_order_release);
        }
        std::lock_guard lock(mutex);
        changes.push_back(std::move(change));
    }
    std::vector<Change> take() {
        std::lock_guard lock(mutex);
        return std::exchange(changes, {});
    }
};

// What the mixer thread reports and the caller reads, behind one short lock.
struct Published {
    std::mutex mutex;
    LevelSnapshot levels;
    // Each track's first refused write, as its event's text, until the caller takes it.
    std::vector<std::pair<Track, std::string>> write_failures;
    // On the recording's timeline: where each track's written audio ends, and where its last
    // sound was, so silence is judged on what the track holds, not on when the mixer wrote it
    // (up to 2 s after its capture, where a gap awaits its confirmation).
    Clock::time_point started{};
    std::array<Clock::time_point, 2> audio_end{};
    std::array<Clock::time_point, 2> last_sound{};
    std::array<std::optional<Clock::time_point>, 2> last_delivery{};
};

struct Recording::Impl {
    RecorderOptions options;
    Clock::time_point started;
    CaptureHandle handle;
    watchdog::WatchdogReceiver watchdog_rx;
    LevelReceiver level_rx;
    StopSender stop_tx;
    std::shared_ptr<Published> published = std::make_shared<Published>();
    std::shared_ptr<ChangeQueue> changes = std::make_shared<ChangeQueue>();
    std::optional<mixer::MixerLoop> loop;
    // What each track's output holds once the mixer thread finished; written by that thread,
    // read after it was joined. None when the thread ended by a fault.
    std::optional<mixer::MixerOutcome> outcome;
    std::thread mixer_thread;
    HealthMonitor monitor;
    std::deque<Event> events;
    std::array<TrackSummary, 2> tracks;
    std::array<HealthCounter, 2> written{make_health_counter(), make_health_counter()};
    std::array<HealthCounter, 2> non_finite{make_health_counter(), make_health_counter()};
    std::array<bool, 2> non_finite_warned{};
    std::array<HealthCounter, 2> clipped{make_health_counter(), make_health_counter()};
    std::array<bool, 2> clipped_warned{};
    // Per track: the warnings whose condition still holds, by kind and index in its list.
    std::array<std::vector<std::pair<Event::Kind, std::size_t>>, 2> open_warnings;
    std::uint64_t wanted = 0;
    DeliveryClock clock = &steady_delivery_clock;
    HealthCounter stop_requested_ns = make_health_counter();
    // Fed by the mixer's passes: the time the process was stopped is no silence and no stall.
    std::shared_ptr<PauseWatch> pause_watch = std::make_shared<PauseWatch>();
    bool stopped = false;

    bool recorded(Track track) const {
        return track == Track::Mic ? options.record_mic : options.record_system;
    }

    std::uint64_t dropped(Track track) const {
        const auto& counter =
            track == Track::Mic ? handle.mic_dropped_samples : handle.sck_dropped_samples;
        return counter ? counter->load(std::memory_order_relaxed) : 0;
    }

    std::optional<milliseconds> since_delivery(Track track, Clock::time_point now) const {
        if (track == Track::System) {
            const std::uint64_t last =
                handle.sck_last_callback_ms ? handle.sck_last_callback_ms->load() : 0;
            if (last == 0) return std::nullopt;
            const std::uint64_t wall = system::unix_millis(std::chrono::system_clock::now());
            return milliseconds(wall > last ? wall - last : 0);
        }
        std::lock_guard lock(published->mutex);
        const auto& last = published->last_delivery[index_of(track)];
        if (!last) return std::nullopt;
        return since(*last, now);
    }

    // Gathers device errors and the monitor's warnings into the queue.
    void collect_events() {
        if (stopped) return;
        while (auto event = watchdog_rx.try_recv()) {
            const auto& error = std::get<watchdog::MicStreamError>(*event);
            add(Event{Event::Kind::DeviceError, Track::Mic,
                      device_error_text(Track::Mic, error.text)});
        }
        for (auto& change : changes->take()) {
            if (change.reopened) {
                const double at = std::chrono::duration<double>(change.at - started).count();
                tracks[index_of(change.track)].device_changes.push_back(
                    DeviceChange{std::max(at, 0.0), change.device, change.reason});
            }
            add(Event{change.reopened ? Event::Kind::DeviceChange : Event::Kind::DeviceError,
                      change.track, std::move(change.text)});
        }
        std::vector<std::pair<Track, std::string>> failures;
        {
            std::lock_guard lock(published->mutex);
            failures = std::exchange(published->write_failures, {});
        }
        for (auto& [track, text] : failures) {
            add(Event{Event::Kind::WriteFailed, track, std::move(text)});
        }
        const auto now = Clock::now();
        // The watch runs on the mixer's clock (a test's may not be the steady one).
        const auto mixer_now = clock();
        PauseWatch::Stop stop = pause_watch->last_stop(mixer_now);
        stop = {now + (stop.from - mixer_now), now + (stop.to - mixer_now)};
        for (Track track : {Track::Mic, Track::System}) {
            TrackObservation seen;
            seen.recorded = recorded(track);
            if (!seen.recorded) continue;
            {
                std::lock_guard lock(published->mutex);
                seen.since_sound =
                    excluding_stop(silence_on_timeline(published->last_sound[index_of(track)],
                                                       published->audio_end[index_of(track)], now),
                                   now, stop);
            }
            if (track == Track::System) {
                seen.since_delivery = excluding_stop(
                    since_delivery(track, now).value_or(since(started, now)), now, stop);
            }
            seen.dropped_samples = dropped(track);
            for (auto& event : monitor.observe(track, seen)) add(std::move(event));
            // Once per track: the count goes on in the health and the summary.
            const std::uint64_t replaced = non_finite[index_of(track)]->load();
            if (replaced > 0 && !std::exchange(non_finite_warned[index_of(track)], true)) {
                add(Event{Event::Kind::NonFinite, track, non_finite_text(track, replaced)});
            }
            // Once per track as well: the count goes on in the health and the summary.
            const std::uint64_t clips = clipped[index_of(track)]->load();
            if (clips > 0 && !std::exchange(clipped_warned[index_of(track)], true)) {
                add(Event{Event::Kind::Clipped, track, clipped_text(track)});
            }
        }
    }

    void add(Event event) {
        event.at_seconds = std::max(std::chrono::duration<double>(clock() - started).count(), 0.0);
        TrackSummary& track = tracks[index_of(event.track)];
        auto& open = open_warnings[index_of(event.track)];
        // A condition ends: sound or deliveries came back, or the device was opened again.
        const bool ends =
            event.kind == Event::Kind::Recovered || event.kind == Event::Kind::DeviceChange;
        if (ends) {
            for (auto it = open.begin(); it != open.end();) {
                const bool ended = event.kind == Event::Kind::DeviceChange
                                       ? it->first == Event::Kind::DeviceError
                                       : it->first == event.ended;
                if (!ended) {
                    ++it;
                    continue;
                }
                track.warning_details[it->second].ended_at_seconds = event.at_seconds;
                it = open.erase(it);
            }
        } else {
            track.warnings.push_back(event.text);
            track.warning_details.push_back({event.kind, event.at_seconds, std::nullopt});
            const bool lasts = event.kind == Event::Kind::Silence ||
                               event.kind == Event::Kind::NoDelivery ||
                               event.kind == Event::Kind::DeviceError;
            if (lasts) open.emplace_back(event.kind, track.warnings.size() - 1);
        }
        events.push_back(std::move(event));
    }

    Summary finish() {
        // The tracks end at the instant the stop was asked for, not when the mixer notices it.
        const auto asked = clock();
        stop_requested_ns->store(
            static_cast<std::uint64_t>(std::max<std::int64_t>(
                1, std::chrono::duration_cast<std::chrono::nanoseconds>(asked.time_since_epoch())
                       .count())),
            std::memory_order_release);
        collect_events();
        stopped = true;
        (void)stop_tx.fire();
        if (mixer_thread.joinable()) mixer_thread.join();
        for (Track track : {Track::Mic, Track::System}) {
            TrackSummary& summary = tracks[index_of(track)];
            summary.dropped_samples = dropped(track);
            summary.non_finite_samples = non_finite[index_of(track)]->load();
            summary.clipped_samples = clipped[index_of(track)]->load();
            if (outcome) {
                const mixer::TrackOutcome& held = track == Track::Mic ? outcome->mic : outcome->sys;
                summary.samples = held.samples_written;
                summary.error = held.failure.value_or("");
                summary.complete = !held.failure && held.samples_written == held.samples_produced &&
                                   !(track == Track::Mic ? loop->mic_failed() : loop->sys_failed());

            } else if (loop) {
                summary.samples = track == Track::Mic ? loop->mic_total() : loop->sys_total();
                summary.complete = false;  // the mixer thread ended by a fault
            }
            summary.seconds = static_cast<double>(summary.samples) / options.rate;
            const TrackTimeline* timeline =
                loop ? loop->timeline(track == Track::Mic ? TrackKind::mic : TrackKind::sys)
                     : nullptr;
            if (timeline) {
                // A track held to a length lists only what its file holds.
                for (const Gap& gap : timeline->gaps()) {
                    if (gap.start >= summary.samples) break;
                    const std::uint64_t length = std::min(gap.length, summary.samples - gap.start);
                    summary.gaps.push_back({gap.start, length, public_cause(gap.cause)});
                }
                summary.unlisted_gaps = timeline->unlisted_gaps();
            }
            if (loop) {
                if (const auto drift =
                        loop->drift(track == Track::Mic ? TrackKind::mic : TrackKind::sys)) {
                    summary.drift = {drift->estimated, drift->ppm, drift->added,
                                     drift->removed,   drift->net, drift->max_ratio_ppm};
                }
            }
        }
        if (loop) {
            if (const auto echo = loop->echo_report()) {
                EchoSummary& summary = tracks[index_of(Track::Mic)].echo.emplace();
                summary.erle_db = echo->erle_db;
                summary.delay_ms = echo->delay_ms;
                summary.measured_seconds = echo->measured_seconds;
                summary.resets = echo->resets;
                summary.library = std::string(echo::library_name(echo::default_echo_library()));
                summary.raw_path = options.raw_mic_path;
            }
        }
        // The same release order as the test program's.
        loop.reset();
        level_rx = LevelReceiver();
        handle.sck_stream.reset();
        handle.mic_follower.reset();
        handle.mic_stream.reset();
        handle.sck_last_callback_ms.reset();
        handle.mic_dropped_samples.reset();
        handle.sck_dropped_samples.reset();
        watchdog_rx = watchdog::WatchdogReceiver();

        Summary result;
        for (Track track : {Track::Mic, Track::System}) {
            if (recorded(track)) result.tracks.push_back(tracks[index_of(track)]);
        }
        if (options.channels == 2) {
            FileSummary file;
            file.path = options.stereo_path;
            file.rate = options.rate;
            file.format = options.format;
            // Each channel holds its own samples of the frames; the shorter one is padded.
            file.frames = std::max(tracks[0].samples, tracks[1].samples);
            file.seconds = static_cast<double>(file.frames) / options.rate;
            file.complete = tracks[0].complete && tracks[1].complete;
            result.file = std::move(file);
        }
        return result;
    }
};

Recording::Recording(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recording::Recording(Recording&&) noexcept = default;

Recording& Recording::operator=(Recording&& other) noexcept {
    if (this != &other) {
        if (impl_ && !impl_->stopped) (void)impl_->finish();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Recording::~Recording() {
    if (impl_ && !impl_->stopped) (void)impl_->finish();
}

namespace {

// Options no recording can be made with: the reason, or nothing when they are fine.
std::optional<std::string> invalid_options(const RecorderOptions& options) {
    if (!options.record_mic && !options.record_system) {
        return std::string("nothing to record: both tracks are left out");
    }
    if (options.channels != 1 && options.channels != 2) {
        return "unsupported channel count " + std::to_string(options.channels) +
               ": 1 (a file per track) or 2 (one file, microphone left)";
    }
    if (options.channels == 2 && (!options.record_mic || !options.record_system)) {
        return std::string(
            "two channels put the microphone and the system audio in one file: both tracks "
            "must be recorded");
    }
    if (options.channels == 2 && options.sample_sink) {
        return std::string("two channels write one file: they cannot go with a sample sink");
    }
    if (!file_type_built_in(options.type)) {
        return std::string("this build of the library has no ") +
               (options.type == FileType::Flac ? "FLAC" : "Opus") + " encoder";
    }
    if (options.type == FileType::Wav && options.format == OutputFormat::S24) {
        return std::string("a WAV file holds f32 or s16 samples");
    }
    if (options.type == FileType::Flac && options.format == OutputFormat::F32) {
        return std::string("a FLAC file holds s16 or s24 samples");
    }
    if (options.type == FileType::Opus && (options.bitrate < 6000 || options.bitrate > 256000)) {
        return "unsupported Opus bitrate " + std::to_string(options.bitrate) +
               ": 6000 to 256000 bits per second";
    }
    if (options.byte_sink) {
        if (options.sample_sink) {
            return std::string("a byte sink and a sample sink cannot go together");
        }
        if (options.channels == 1 && options.record_mic && options.record_system) {
            return std::string("a byte sink takes one output: one track, or two channels");
        }
        if (options.raw && options.type != FileType::Wav) {
            return std::string("raw output is bare PCM samples: WAV only");
        }
    }
    if (options.echo_cancel && !echo_cancel_available()) {
        return std::string("echo cancellation is not part of this build: ") +
               "it was built without speexdsp or webrtc-audio-processing";
    }
    if (options.echo_cancel && (!options.record_mic || !options.record_system)) {
        return std::string(
            "echo cancellation takes the system audio out of the microphone: both tracks must "
            "be recorded");
    }
    if (!options.raw_mic_path.empty() && !options.echo_cancel) {
        return std::string("a raw microphone file goes with echo cancellation only");
    }
    if (!options.raw_mic_path.empty() && (options.sample_sink || options.byte_sink)) {
        return std::string("a raw microphone file cannot go with a sample or byte sink");
    }
    return std::nullopt;
}

// What each track's summary knows before anything runs: its rate, format and file.
void prepare_summaries(std::array<TrackSummary, 2>& tracks, const RecorderOptions& options) {
    for (Track track : {Track::Mic, Track::System}) {
        TrackSummary& summary = tracks[index_of(track)];
        summary.track = track;
        summary.rate = options.rate;
        summary.format = options.format;
        if (options.channels == 2) {
            summary.path = options.stereo_path;
            summary.channel = track == Track::Mic ? 1 : 2;
        } else if (!options.sample_sink && !options.byte_sink) {
            summary.path = track == Track::Mic ? options.mic_path : options.system_path;
        }
    }
}

// The sources to start, and where their device changes go: the queue the caller's events come
// from.
PipelineOptions pipeline_options_for(const RecorderOptions& options, DeliveryClock clock,
                                     const std::shared_ptr<ChangeQueue>& changes) {
    PipelineOptions pipeline_options;
    pipeline_options.system = options.record_system;
    pipeline_options.mic = options.record_mic;
    pipeline_options.sys_device = options.system_device;
    pipeline_options.mic_device = options.mic_device;
    pipeline_options.delivery_clock = clock;
    pipeline_options.follow_mic = options.follow;
    pipeline_options.system_follow.follow = options.follow;
    pipeline_options.system_follow.reconnect = options.follow;
    pipeline_options.system_follow.recorder = true;
    // A system track the user ended (macOS: sharing stopped from the menu bar) is a warning on
    // that track; the microphone records on, followed or not.
    pipeline_options.system_follow.on_ended = [changes](const std::string& text) {
        changes->push({Track::System, false, {}, {}, text, {}});
    };
    if (options.follow) {
        pipeline_options.on_mic_follow = [changes](const mic::MicFollowEvent& e) {
            const bool reopened = e.kind == mic::MicFollowEvent::Kind::Reopened;
            changes->push({Track::Mic,
                           reopened,
                           e.device,
                           e.after_error ? DeviceChange::Reason::Reconnected
                                         : DeviceChange::Reason::DefaultChanged,
                           e.text,
                           {}});
        };
        pipeline_options.system_follow.on_change = [changes](const std::string& device,
                                                             platform::StreamChange why,
                                                             const std::string& text) {
            changes->push({Track::System, true, device, change_reason(why), text, {}});
        };
    }
    return pipeline_options;
}

// Devices as the summary names them. Asked once the streams run, so that a backend whose queries
// share the streams' server connection needs no connection of its own for them; what the
// streams gather meanwhile is skipped when the recording starts.
void name_devices(std::array<TrackSummary, 2>& tracks, const RecorderOptions& options,
                  platform::Platform& platform) {
    if (options.record_mic) {
        tracks[0].device = device_name(options.mic_device, platform.audio_host.input_devices());
    }
    if (options.record_system) {
        tracks[1].device =
            device_name(options.system_device, platform.system_audio.output_devices());
    }
}

// The mixer thread's half of the levels: each publication, and when a track last made a sound
// or delivered.
// `written`: each track's samples written so far (the microphone's first), at `rate`.
std::function<void(const mixer::LevelReport&)> level_publisher(std::shared_ptr<Published> published,
                                                               std::array<HealthCounter, 2> written,
                                                               std::uint32_t rate) {
    return [published = std::move(published), written = std::move(written),
            rate = std::max<std::uint32_t>(rate, 1)](const mixer::LevelReport& report) {
        const auto now = Clock::now();
        std::lock_guard lock(published->mutex);
        LevelSnapshot& levels = published->levels;
        levels.mic = {report.rms.mic, report.peak.mic};
        levels.system = {report.rms.system, report.peak.system};
        ++levels.sequence;
        for (std::size_t i = 0; i < 2; ++i) {
            const double seconds =
                static_cast<double>(written[i]->load(std::memory_order_relaxed)) / rate;
            published->audio_end[i] =
                published->started +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        }
        if (report.peak.mic > 0.0f) published->last_sound[0] = published->audio_end[0];
        if (report.peak.system > 0.0f) published->last_sound[1] = published->audio_end[1];
        if (report.mic_samples > 0) published->last_delivery[0] = now;
        if (report.sys_samples > 0) published->last_delivery[1] = now;
    };
}

// "disk full: mic file stopped at 2.4 s": a track's first refused write, for a person.
std::string write_failure_text(Track track, std::uint64_t samples_on_file, std::uint32_t rate,
                               const std::string& reason) {
    std::string what = reason;
    if (reason == os_error_description(ENOSPC)) {
        what = "disk full";
#ifdef EFBIG
    } else if (reason == os_error_description(EFBIG)) {
        what = "file size limit reached";
#endif
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  static_cast<double>(samples_on_file) / std::max<std::uint32_t>(rate, 1));
    return what + ": " + (track == Track::Mic ? "mic" : "sys") + " file stopped at " + seconds +
           " s";
}

// The mixer's inputs (the running streams), outputs and channels to the caller; the caller's
// ends of the channels and the counters stay with `impl`.
mixer::MixerSetup mixer_setup_for(Recording::Impl& impl, const RecorderOptions& options,
                                  DeliveryClock clock) {
    auto [level_tx, level_rx] = make_level_cell(Levels{0.0f, 0.0f});
    impl.level_rx = std::move(level_rx);
    auto [stop_tx, stop_rx] = make_stop_signal();
    impl.stop_tx = std::move(stop_tx);

    const auto encoding = options.format == OutputFormat::S16   ? mixer::OutputEncoding::Pcm16
                          : options.format == OutputFormat::S24 ? mixer::OutputEncoding::Pcm24
                                                                : mixer::OutputEncoding::Float32;
    mixer::MixerSetup setup;
    setup.sck_consumer = std::move(impl.handle.sck_consumer);
    setup.mic_consumer = std::move(impl.handle.mic_consumer);
    setup.mic_sample_rate = impl.handle.mic_sample_rate;
    setup.output_rate = options.rate;
    setup.levels = std::move(level_tx);
    // A recording never writes through a link, and replaces a file only when asked to.
    const auto create =
        options.overwrite ? platform::CreateMode::Replace : platform::CreateMode::Exclusive;
    mixer::TrackTarget target;
    target.encoding = encoding;
    target.type = static_cast<mixer::FileType>(options.type);
    target.bitrate = options.bitrate;
    target.create = create;
    // The library's files are for general readers: mono as front centre, a fact chunk.
    target.style = mixer::WavHeaderStyle::Described;
    if (options.byte_sink) {
        target.stream = [sink = options.byte_sink](std::span<const std::uint8_t> bytes,
                                                   std::string& reason) {
            return sink(bytes, reason);
        };
        target.raw = options.raw;
    }
    setup.mic = target;
    setup.mic.path = options.mic_path;
    setup.sys = target;
    setup.sys.path = options.system_path;
    if (options.channels == 2) {
        setup.stereo = target;
        setup.stereo->path = options.stereo_path;
    }
    if (options.sample_sink) {
        auto sink = options.sample_sink;
        setup.mic.callback = [sink](std::span<const float> s) { sink(Track::Mic, s); };
        setup.sys.callback = [sink](std::span<const float> s) { sink(Track::System, s); };
    }
    setup.echo_cancel = options.echo_cancel;
    setup.device_change_ns = impl.changes->last_reopen_ns;
    if (!options.raw_mic_path.empty()) {
        setup.raw_mic = target;
        setup.raw_mic.path = options.raw_mic_path;
    }
    setup.stop = std::move(stop_rx);
    setup.clock = mixer::steady_mixer_clock();
    setup.clock.now = clock;
    setup.print_summary = false;
    if (options.length) {
        impl.wanted = static_cast<std::uint64_t>(options.length->count()) * options.rate / 1000;
        // A limit of 0 would mean none.
        setup.max_samples = std::max<std::uint64_t>(impl.wanted, 1);
    }
    // A file that could pass 4 GiB keeps room in its header to go on as RF64; one that cannot
    // keeps the plain header.
    const auto frames = options.length ? std::optional<std::uint64_t>(setup.max_samples)
                                       : std::optional<std::uint64_t>();
    setup.mic.reserve_rf64 = mixer::rf64_room_needed(
        {options.rate, 1, encoding, mixer::WavHeaderStyle::Described}, frames);
    setup.sys.reserve_rf64 = setup.mic.reserve_rf64;
    setup.raw_mic.reserve_rf64 = setup.mic.reserve_rf64;
    if (setup.stereo) {
        setup.stereo->reserve_rf64 = mixer::rf64_room_needed({options.rate, 2, encoding}, frames);
    }
    setup.mic_written = impl.written[0];
    setup.mic_non_finite = impl.non_finite[0];
    setup.sys_non_finite = impl.non_finite[1];
    // Only 16-bit output clips; float keeps what is beyond full scale.
    if (options.format == OutputFormat::S16) {
        setup.mic_clipped = impl.clipped[0];
        setup.sys_clipped = impl.clipped[1];
    }
    setup.stop_requested_ns = impl.stop_requested_ns;
    setup.pause_watch = impl.pause_watch;
    impl.clock = clock;
    setup.sys_written = impl.written[1];
    setup.on_levels = level_publisher(impl.published, impl.written, options.rate);
    // A full disk shows at once, not only in the summary.
    setup.on_write_failure = [published = impl.published, rate = options.rate](
                                 TrackKind kind, std::uint64_t samples, const std::string& reason) {
        const Track track = kind == TrackKind::mic ? Track::Mic : Track::System;
        std::string text = write_failure_text(track, samples, rate, reason);
        std::lock_guard lock(published->mutex);
        published->write_failures.emplace_back(track, std::move(text));
    };
    return setup;
}

// Starts the recording on the first delivery of either stream (waiting a little for it): both
// tracks on its timeline from that instant.
void begin_at_first_delivery(Recording::Impl& impl, DeliveryClock clock,
                             std::chrono::milliseconds first_delivery_wait) {
    // Setting up (opening files, planning the converters) can take a moment while both streams
    // run; the tracks begin when the recording is handed back, on the same instant.
    impl.loop->skip_waiting();
    // Streams of a server that has just started, or of devices still waking up, may not have
    // delivered yet: starting now would begin both files with silence no device made. The
    // recording starts when the first of them delivers, the other track beginning with silence
    // if it is later.
    const auto wait_end = std::chrono::steady_clock::now() + first_delivery_wait;
    while (!impl.loop->delivered_any() && std::chrono::steady_clock::now() < wait_end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    impl.started = clock();
    impl.loop->keep_on_timeline(impl.started, &impl.handle.gap_cause(TrackKind::mic),
                                &impl.handle.gap_cause(TrackKind::sys), impl.options.correct_drift);
    impl.published->started = impl.started;
    impl.published->audio_end = {impl.started, impl.started};
    impl.published->last_sound = {impl.started, impl.started};
}

std::expected<void, std::string> start_mixer_thread(Recording::Impl& impl) {
    mixer::MixerLoop* running = &*impl.loop;
    std::optional<mixer::MixerOutcome>* outcome = &impl.outcome;
    try {
        impl.mixer_thread = std::thread([running, outcome] {
            // A fault of this thread ends this thread only; memory exhaustion ends the process.
            try {
                while (running->run_pass()) {
                }
                *outcome = running->finish();
            } catch (const std::bad_alloc&) {
                mixer::report_fatal("out of memory");
                std::abort();
            } catch (const std::exception& e) {
                mixer::report_fatal(e.what());
            } catch (...) {
                mixer::report_fatal("unknown exception");
            }
        });
    } catch (const std::system_error& error) {
        return std::unexpected("failed to spawn thread: " + error.code().message());
    }
    return {};
}

}  // namespace

std::expected<Recording, std::string> RecordingAccess::start(
    RecorderOptions options, platform::Platform platform, DeliveryClock clock,
    std::chrono::milliseconds first_delivery_wait) {
    if (auto invalid = invalid_options(options)) return std::unexpected(std::move(*invalid));
    auto impl = std::make_unique<Recording::Impl>();
    auto [watchdog_tx, watchdog_rx] = watchdog::make_watchdog_channel(watchdog::kWatchdogCapacity);
    impl->watchdog_rx = std::move(watchdog_rx);
    prepare_summaries(impl->tracks, options);

    PipelineOptions pipeline_options = pipeline_options_for(options, clock, impl->changes);
    // A followed microphone may move to a device at another rate: its converter is made on the
    // follower's thread before the stream starts, and handed to the mixer.
    auto mic_converters = std::make_shared<mixer::ConverterHandover>(options.rate, 1);
    if (options.follow) {
        pipeline_options.prepare_mic_rate = [mic_converters](std::uint32_t rate) {
            // A converter that cannot be made here is made by the mixer, which says why.
            (void)mic_converters->prepare(rate);
        };
    }
    auto started = start_capture_pipeline(platform, std::move(watchdog_tx), pipeline_options);
    if (!started) return std::unexpected(std::move(started.error()));
    impl->handle = std::move(*started);
    name_devices(impl->tracks, options, platform);

    mixer::MixerSetup setup = mixer_setup_for(*impl, options, clock);
    setup.mic_converters = std::move(mic_converters);
    auto loop = mixer::MixerLoop::open(std::move(setup));
    if (!loop) {
        // The open's own text ends with the system's: a taken name, or a link in its place.
        const bool in_the_way = loop.error().ends_with(os_error_text(EEXIST)) ||
                                loop.error().ends_with(os_error_text(ELOOP));
        return std::unexpected((in_the_way ? std::string(kFileInTheWay) : std::string()) +
                               loop.error());
    }
    impl->loop.emplace(std::move(*loop));

    impl->options = std::move(options);
    begin_at_first_delivery(*impl, clock, first_delivery_wait);
    if (auto thread = start_mixer_thread(*impl); !thread) {
        return std::unexpected(std::move(thread.error()));
    }
    return Recording(std::move(impl));
}

LevelSnapshot Recording::levels() const {
    std::lock_guard lock(impl_->published->mutex);
    return impl_->published->levels;
}

TrackHealth Recording::health(Track track) const {
    TrackHealth health;
    health.recorded = impl_->recorded(track);
    if (!health.recorded) return health;
    health.since_last_delivery = impl_->since_delivery(track, Clock::now());
    health.dropped_samples = impl_->dropped(track);
    health.samples_written = impl_->written[index_of(track)]->load(std::memory_order_relaxed);
    health.samples_wanted = impl_->wanted;
    health.non_finite_samples = impl_->non_finite[index_of(track)]->load();
    health.clipped_samples = impl_->clipped[index_of(track)]->load();
    return health;
}

std::string Recording::device(Track track) const {
    if (!impl_->recorded(track)) return {};
    const TrackSummary& summary = impl_->tracks[index_of(track)];
    return summary.device_changes.empty() ? summary.device : summary.device_changes.back().device;
}

std::optional<Event> Recording::next_event() {
    impl_->collect_events();
    if (impl_->events.empty()) return std::nullopt;
    Event event = std::move(impl_->events.front());
    impl_->events.pop_front();
    return event;
}

Summary Recording::stop() {
    return impl_->finish();
}

// Beside Recording rather than in util, which sees no public header: this file is always part of
// the shared library.
void set_log_sink(LogSink sink) {
    set_line_sink(std::move(sink));
}

bool file_type_built_in(FileType type) {
    return mixer::file_type_built_in(static_cast<mixer::FileType>(type));
}

bool echo_cancel_available() noexcept {
    return echo::echo_library_available(echo::default_echo_library());
}

bool rate_supported(std::uint32_t rate) {
    return mixer::output_rate_supported(rate);
}

std::vector<std::uint32_t> supported_rates_near(std::uint32_t rate) {
    return mixer::supported_rates_near(rate);
}

std::string_view to_string(TrackGap::Cause cause) noexcept {
    switch (cause) {
        case TrackGap::Cause::LateStart:
            return "late_start";
        case TrackGap::Cause::DeviceGone:
            return "device_gone";
        case TrackGap::Cause::ServerRestart:
            return "server_restart";
        case TrackGap::Cause::RingFull:
            return "ring_full";
        case TrackGap::Cause::Stalled:
            return "stalled";
        case TrackGap::Cause::Paused:
            return "paused";
        case TrackGap::Cause::DeviceChanged:
            return "device_changed";
    }
    return "unknown";
}

std::string_view to_string(DeviceChange::Reason reason) noexcept {
    switch (reason) {
        case DeviceChange::Reason::DefaultChanged:
            return "default changed";
        case DeviceChange::Reason::Reconnected:
            return "reconnected";
        case DeviceChange::Reason::Stalled:
            return "stalled";
        case DeviceChange::Reason::ServerRestarted:
            return "server restarted";
    }
    return "unknown";
}

std::expected<DeviceList, std::string> list_devices(platform::Platform platform) {
    auto inputs = platform.audio_host.input_devices();
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto outputs = platform.system_audio.output_devices();
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    DeviceList list;
    for (const auto& device : *inputs) list.microphones.push_back(to_device(device));
    for (const auto& device : *outputs) list.outputs.push_back(to_device(device));
    list.outputs_choosable = platform.system_audio.chooses_outputs();
    return list;
}

}  // namespace capture
