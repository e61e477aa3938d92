#pragma once

// One connection to the PipeWire daemon: a pw_thread_loop, a context and a core on it, and the
// registry's view of the audio nodes, of the `default` metadata (the session manager's
// default sink and source) and of the `settings` metadata's clock (the graph's rate). Every
// libpipewire call on the core, its proxies and its streams is made on the loop's thread (inside a
// callback) or by another thread holding the loop's lock; that lock is the only synchronisation
// between the two sides. Streams' process callbacks run on PipeWire's data thread and take no lock.

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/raw.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace capture::platform::pipewire {

// How long any single exchange with the daemon may take before it counts as failed.
inline constexpr std::chrono::milliseconds kServerTimeout{10000};

struct NodeEntry {
    std::uint32_t id = 0;
    std::string name;         // node.name: what pactl and wpctl show
    std::string description;  // node.description
    std::string media_class;  // Audio/Source, Audio/Sink, ...
};

// A node that records: a microphone, a virtual source (not a sink's monitor, which PipeWire
// keeps on the sink's node).
bool is_source_class(const std::string& media_class) noexcept;
bool is_sink_class(const std::string& media_class) noexcept;

// The node's own format, as its EnumFormat's first entry (its default) says.
struct NodeFormat {
    std::uint32_t spa_format = 0;  // SPA_AUDIO_FORMAT_*
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    spa_audio_info_raw raw{};  // with its channel positions
};

class Core;

// Holds the loop's lock for its lifetime. Not on the loop's thread.
class LoopLock {
  public:
    explicit LoopLock(Core& core);
    ~LoopLock();
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pw_thread_loop* loop_;
};

class Core {
  public:
    // The process's connection, shared by every device and stream. Opens a new one when none is
    // alive or the last one was lost. Not on the loop's thread. Error: as open()'s.
    static std::expected<std::shared_ptr<Core>, std::string> shared();
    // True when the process's connection is still held somewhere but its daemon went away.
    static bool shared_lost();
    // True when a daemon answers and manages audio: a connection can be made, a round trip
    // completes within `timeout`, and its registry holds an audio node. For choosing the backend
    // at run time; opens and closes its own loop.
    static bool serves_audio(std::chrono::milliseconds timeout);

    // Connects and waits, bounded, until the registry and the defaults have been read.
    // Error: "PipeWire connect failed — ensure a sound server is running: <reason>", or the
    // failed set-up step of the client library.
    static std::expected<std::shared_ptr<Core>, std::string> open();

    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    pw_thread_loop* loop() const noexcept { return loop_; }
    pw_core* core() const noexcept { return core_; }

    // Lock held.
    bool lost() const noexcept { return lost_; }
    std::vector<NodeEntry> nodes() const { return nodes_; }
    std::optional<NodeEntry> node_named(const std::string& name) const;
    const std::string& default_source() const noexcept { return default_source_; }
    const std::string& default_sink() const noexcept { return default_sink_; }
    // The rate the graph runs at, as the daemon's settings say (portable/graph_rate.hpp).
    std::uint32_t graph_rate() const noexcept;
    // Lock held, not on the loop's thread: the node's own format, asked of the node (bounded).
    std::optional<NodeFormat> node_format(std::uint32_t id);

    // Lock held, not on the loop's thread: waits until done() or `timeout`.
    template <class Done>
    bool wait_for(Done done, std::chrono::nanoseconds timeout = kServerTimeout);
    // Lock held, not on the loop's thread: one round trip to the daemon (everything it sent
    // before has been handled once it returns true).
    bool roundtrip();
    // Loop's thread or lock held: wakes every thread in wait_for.
    void wake_waiters() noexcept { pw_thread_loop_signal(loop_, false); }

    // Lock held. `listener` runs on the loop's thread after every change of the defaults, of
    // the nodes, and when the daemon went away. Returns the key that removes it.
    std::uint64_t add_listener(std::function<void()> listener);
    // Lock held. Once it returns the listener is never called again.
    void remove_listener(std::uint64_t key) noexcept;
    // Lock held. `gone` runs on the loop's thread when the node named `name` leaves the
    // registry, before the listeners hear of it: a stream on a device that was unplugged fails
    // before its follower can take the session manager's next default for a mere change.
    // Returns the key that removes it.
    std::uint64_t add_node_watch(std::string name, std::function<void()> gone);
    // Lock held. Once it returns the watch is never called again.
    void remove_node_watch(std::uint64_t key) noexcept;

  private:
    Core() = default;
    void notify();

    static void on_core_done(void* self, std::uint32_t id, int seq);
    static void on_core_error(void* self, std::uint32_t id, int seq, int res, const char* message);
    static void on_global(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                          std::uint32_t version, const spa_dict* props);
    static void on_global_remove(void* self, std::uint32_t id);
    static int on_metadata_property(void* self, std::uint32_t subject, const char* key,
                                    const char* type, const char* value);
    static int on_settings_property(void* self, std::uint32_t subject, const char* key,
                                    const char* type, const char* value);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_metadata* metadata_ = nullptr;
    spa_hook core_listener_{};
    spa_hook registry_listener_{};
    spa_hook metadata_listener_{};
    pw_metadata* settings_ = nullptr;
    spa_hook settings_listener_{};
    // Loop's thread or lock held.
    int last_done_ = -1;
    bool lost_ = false;
    std::vector<NodeEntry> nodes_;
    std::string default_source_;
    std::string default_sink_;
    std::optional<std::uint32_t> clock_rate_;
    std::optional<std::uint32_t> force_rate_;
    std::uint64_t next_listener_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
    struct NodeWatch {
        std::uint64_t key;
        std::string name;
        std::function<void()> gone;
    };
    std::vector<NodeWatch> node_watches_;
};

template <class Done>
bool Core::wait_for(Done done, std::chrono::nanoseconds timeout) {
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline, timeout.count());
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) return done();
    }
    return true;
}

// The system's text for a negative errno result as libpipewire returns them.
std::string error_text(int res);

}  // namespace capture::platform::pipewire
