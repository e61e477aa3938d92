#pragma once

// Keeps the loopback capture recording what the machine plays, on a thread of its own (the audio
// service's notification threads and the capture thread must not open or close streams):
// - following the default, when the user picks another default output it moves there;
// - with `reconnect`, a stream that failed, or that stopped delivering after it had delivered
//   while its endpoint went away, is closed and opened again (on the current default, or on the
//   chosen output), with the reopen backoff for attempts that fail.
// The old stream is always stopped before the next one starts, so the sink has one caller at a
// time; between the two the system file has a gap. Each stream plays silence on its own endpoint
// beside the capture (loopback_stream.hpp), so a pause in playback is silence in the file rather
// than a spell without data; where that silence cannot be played it is said once, and spells are
// judged by the endpoint as below.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/system_audio.hpp"
#include "platform/windows/com_runtime.hpp"
#include "platform/windows/default_device_watch.hpp"
#include "platform/windows/loopback_stream.hpp"
#include "util/reopen_policy.hpp"

namespace capture::platform::windows {

class LoopbackKeeper final : public SystemAudioStream {
  public:
    struct Setup {
        std::shared_ptr<MtaUsage> mta;
        ComPtr<IMMDeviceEnumerator> enumerator;
        std::unique_ptr<AudioSink> sink;
        std::string chosen;  // empty: the default output
        LoopbackTiming timing;
        bool follow_default = true;  // ignored for a chosen output
        bool reconnect = false;
        FollowOptions::Changed on_change;  // null: print each change
        std::function<void(StreamChange)> on_reopening;
        std::function<void()> on_lost;  // a failed stream, without `reconnect`
    };

    // Starts the first stream and, when there is anything to keep, the keeper's thread. On
    // failure everything given has been released.
    static std::expected<std::unique_ptr<LoopbackKeeper>, std::string> start(Setup setup);

    // Stops watching, joins the keeper's thread (after an attempt in progress), then the capture
    // thread; no callback of the sink's runs after it.
    ~LoopbackKeeper() override;
    LoopbackKeeper(const LoopbackKeeper&) = delete;
    LoopbackKeeper& operator=(const LoopbackKeeper&) = delete;

  private:
    using Clock = ReopenPolicy::Clock;

    // What one capture loop told; only the current generation's is acted on.
    struct Loss {
        std::uint64_t generation = 0;
        StreamChange why = StreamChange::stream_failed;
        HRESULT code = S_OK;
        std::chrono::milliseconds spell{0};
    };

    explicit LoopbackKeeper(Setup setup);
    LoopbackEvents events_for(std::uint64_t generation);
    void default_changed();
    void lost(Loss loss);
    void run();
    void on_loss(const Loss& loss, Clock::time_point now);
    // Whether the stream's endpoint is still the default it opened on (or the chosen output is
    // still listed as active): what tells a silent loopback stream from a stalled one.
    bool endpoint_still_there();
    void attempt(Clock::time_point now);
    void report(StreamChange why);
    // Says, the first time only, that a stream plays no silence beside it.
    void tell_silence(const LoopbackStream& stream);

    // Destroyed in reverse order: the watch first (no more changes), then the keeper's thread,
    // the stream, the signals its callbacks raise, and last the setup (enumerator, sink,
    // apartment).
    Setup setup_;
    std::mutex mutex_;
    // A plain condition variable and flag, not a stop_token wait: with mingw's libstdc++ a thread
    // leaving such a wait while the stop callback ran was seen to hang in the callback's removal.
    std::condition_variable wake_;
    bool stop_ = false;         // under mutex_
    bool changed_ = false;      // under mutex_
    std::optional<Loss> loss_;  // under mutex_
    // The keeper's thread's alone once it runs.
    std::unique_ptr<LoopbackStream> loop_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<bool>> delivered_;  // by the current loop
    bool after_stall_ = false;                      // the current loop replaced one that stalled
    bool reopen_wanted_ = false;
    // The id of the default output the current stream opened on; empty when not known.
    std::string recorded_default_;
    bool reported_ = false;      // this outage's reopen has been told
    bool told_attempt_ = false;  // this outage's failed attempt has been told
    bool told_silence_ = false;  // a stream without its silence has been told
    StreamChange why_ = StreamChange::stream_failed;
    ReopenPolicy policy_;
    std::thread thread_;
    std::unique_ptr<DefaultDeviceWatch> watch_;
};

}  // namespace capture::platform::windows
