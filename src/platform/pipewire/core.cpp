#include "platform/pipewire/core.hpp"

#include <pipewire/extensions/metadata.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/file_io.hpp"
#include "platform/pipewire/portable/connect_text.hpp"
#include "platform/pipewire/portable/graph_rate.hpp"
#include "platform/pipewire/portable/library_version.hpp"
#include "platform/pipewire/portable/metadata_value.hpp"

namespace capture::platform::pipewire {

namespace {

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

const char* dict_get(const spa_dict* props, const char* key) {
    return props != nullptr ? spa_dict_lookup(props, key) : nullptr;
}

// The default of a property that may be a choice; 0 when there is none.
std::uint32_t choice_default(const spa_pod* param, std::uint32_t key, bool is_int) {
    const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, key);
    if (prop == nullptr) return 0;
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
    if (count == 0 || values == nullptr) return 0;
    if (is_int) {
        std::int32_t value = 0;
        return spa_pod_get_int(values, &value) == 0 && value > 0 ? static_cast<std::uint32_t>(value)
                                                                 : 0;
    }
    std::uint32_t id = 0;
    return spa_pod_get_id(values, &id) == 0 ? id : 0;
}

// A context whose data thread runs at real-time priority where the system grants it (rtkit, or
// the process's RLIMIT_RTPRIO), as pw-record's does: at normal priority on a busy machine it
// missed the graph's deadlines, and both streams lost half cycles. Before 1.3.81 only
// client-rt.conf loads the module that does this; from then on client.conf does, and naming the
// other one is deprecated (a warning on standard error).
pw_context* new_context(pw_loop* loop) {
    if (!version_at_least(pw_get_library_version(), 1, 3, 81)) {
        pw_context* context = pw_context_new(
            loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        if (context != nullptr) return context;
    }
    // Also where a distribution left client-rt.conf out.
    return pw_context_new(loop, nullptr, 0);
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    return events;
}();

}  // namespace

bool is_source_class(const std::string& media_class) noexcept {
    return media_class == "Audio/Source" || media_class == "Audio/Source/Virtual" ||
           media_class == "Audio/Duplex";
}

bool is_sink_class(const std::string& media_class) noexcept {
    return media_class == "Audio/Sink" || media_class == "Audio/Duplex";
}

LoopLock::LoopLock(Core& core) : loop_(core.loop()) {
    pw_thread_loop_lock(loop_);
}

LoopLock::~LoopLock() {
    pw_thread_loop_unlock(loop_);
}

std::string error_text(int res) {
    char buffer[256];
    return errno_text(res < 0 ? -res : res, buffer, sizeof buffer);
}

std::expected<std::shared_ptr<Core>, std::string> Core::open() {
    init_library();
    std::shared_ptr<Core> self(new Core());
    errno = 0;
    self->loop_ = pw_thread_loop_new("capture-pw", nullptr);
    if (self->loop_ == nullptr) {
        return std::unexpected("failed to create the PipeWire thread loop: " + error_text(errno));
    }
    self->context_ = new_context(pw_thread_loop_get_loop(self->loop_));
    if (self->context_ == nullptr) {
        return std::unexpected("failed to create the PipeWire context: " + error_text(errno));
    }
    if (pw_thread_loop_start(self->loop_) < 0) {
        return std::unexpected(std::string("failed to start the PipeWire thread loop"));
    }
    LoopLock lock(*self);
    self->core_ = pw_context_connect(self->context_, nullptr, 0);
    if (self->core_ == nullptr) return std::unexpected(connect_failed_text(error_text(errno)));

    static const pw_core_events core_events = [] {
        pw_core_events events = kCoreEvents;
        events.done = &Core::on_core_done;
        events.error = &Core::on_core_error;
        return events;
    }();
    pw_core_add_listener(self->core_, &self->core_listener_, &core_events, self.get());
    self->registry_ = pw_core_get_registry(self->core_, PW_VERSION_REGISTRY, 0);
    if (self->registry_ == nullptr) {
        return std::unexpected("failed to get the PipeWire registry: " + error_text(errno));
    }
    static const pw_registry_events registry_events = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = &Core::on_global;
        events.global_remove = &Core::on_global_remove;
        return events;
    }();
    pw_registry_add_listener(self->registry_, &self->registry_listener_, &registry_events,
                             self.get());
    // The first round trip brings the globals (and binds the metadata); the second the
    // metadata's properties.
    if (!self->roundtrip() || !self->roundtrip()) {
        return std::unexpected(
            connect_failed_text(self->lost_ ? "Connection terminated" : "Timeout"));
    }
    return self;
}

Core::~Core() {
    if (loop_ != nullptr) {
        pw_thread_loop_lock(loop_);
        listeners_.clear();
        node_watches_.clear();
        if (metadata_ != nullptr) {
            spa_hook_remove(&metadata_listener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
        }
        if (settings_ != nullptr) {
            spa_hook_remove(&settings_listener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(settings_));
        }
        if (registry_ != nullptr) {
            spa_hook_remove(&registry_listener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        if (core_ != nullptr) {
            spa_hook_remove(&core_listener_);
            pw_core_disconnect(core_);
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
    }
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

bool Core::serves_audio(std::chrono::milliseconds timeout) {
    init_library();
    pw_thread_loop* loop = pw_thread_loop_new("capture-probe", nullptr);
    if (loop == nullptr) return false;
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    bool serves = false;
    if (context != nullptr && pw_thread_loop_start(loop) >= 0) {
        pw_thread_loop_lock(loop);
        // A daemon that is not there fails the connect at once; one that accepts must also
        // answer a round trip in time, or it is taken for absent.
        pw_core* core = pw_context_connect(context, nullptr, 0);
        if (core != nullptr) {
            struct Probe {
                pw_thread_loop* loop;
                int seq = -1;
                bool done = false;
                bool failed = false;
                bool audio_node = false;
            } probe{loop};
            static const pw_core_events core_events = [] {
                pw_core_events e = kCoreEvents;
                e.done = [](void* raw, std::uint32_t id, int seq) {
                    auto* p = static_cast<Probe*>(raw);
                    if (id == PW_ID_CORE && seq == p->seq) p->done = true;
                    pw_thread_loop_signal(p->loop, false);
                };
                e.error = [](void* raw, std::uint32_t id, int, int, const char*) {
                    auto* p = static_cast<Probe*>(raw);
                    if (id == PW_ID_CORE) p->failed = true;
                    pw_thread_loop_signal(p->loop, false);
                };
                return e;
            }();
            // A PipeWire that runs beside PulseAudio (for screen sharing, as Ubuntu 22.04's
            // does) answers but has no audio nodes: PulseAudio serves the audio there.
            static const pw_registry_events registry_events = [] {
                pw_registry_events e{};
                e.version = PW_VERSION_REGISTRY_EVENTS;
                e.global = [](void* raw, std::uint32_t, std::uint32_t, const char* type,
                              std::uint32_t, const spa_dict* props) {
                    auto* p = static_cast<Probe*>(raw);
                    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
                    const char* media_class = dict_get(props, PW_KEY_MEDIA_CLASS);
                    if (media_class != nullptr && std::strncmp(media_class, "Audio/", 6) == 0)
                        p->audio_node = true;
                };
                return e;
            }();
            spa_hook core_hook{};
            spa_hook registry_hook{};
            pw_core_add_listener(core, &core_hook, &core_events, &probe);
            pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
            if (registry != nullptr) {
                pw_registry_add_listener(registry, &registry_hook, &registry_events, &probe);
                // Done once every global the daemon had has been announced.
                probe.seq = pw_core_sync(core, PW_ID_CORE, 0);
                timespec deadline{};
                pw_thread_loop_get_time(loop, &deadline, std::chrono::nanoseconds(timeout).count());
                while (!probe.done && !probe.failed) {
                    if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) break;
                }
                serves = probe.done && !probe.failed && probe.audio_node;
                spa_hook_remove(&registry_hook);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            }
            spa_hook_remove(&core_hook);
            pw_core_disconnect(core);
        }
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
    }
    if (context != nullptr) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
    return serves;
}

namespace {

std::mutex registry_mutex;
std::weak_ptr<Core> shared_core;

}  // namespace

bool Core::shared_lost() {
    std::lock_guard guard(registry_mutex);
    const auto existing = shared_core.lock();
    if (!existing) return false;
    LoopLock lock(*existing);
    return existing->lost_;
}

std::expected<std::shared_ptr<Core>, std::string> Core::shared() {
    std::lock_guard guard(registry_mutex);
    if (auto existing = shared_core.lock()) {
        LoopLock lock(*existing);
        if (!existing->lost_) return existing;
    }
    auto opened = open();
    if (opened) shared_core = *opened;
    return opened;
}

bool Core::roundtrip() {
    if (lost_) return false;
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    return wait_for([this, seq] { return lost_ || last_done_ == seq; }) && !lost_;
}

std::optional<NodeEntry> Core::node_named(const std::string& name) const {
    for (const auto& node : nodes_) {
        if (node.name == name) return node;
    }
    return std::nullopt;
}

std::uint64_t Core::add_listener(std::function<void()> listener) {
    const std::uint64_t key = next_listener_++;
    listeners_.emplace_back(key, std::move(listener));
    return key;
}

void Core::remove_listener(std::uint64_t key) noexcept {
    std::erase_if(listeners_, [key](const auto& entry) { return entry.first == key; });
}

std::uint64_t Core::add_node_watch(std::string name, std::function<void()> gone) {
    const std::uint64_t key = next_listener_++;
    node_watches_.push_back(NodeWatch{key, std::move(name), std::move(gone)});
    return key;
}

void Core::remove_node_watch(std::uint64_t key) noexcept {
    std::erase_if(node_watches_, [key](const NodeWatch& watch) { return watch.key == key; });
}

void Core::notify() {
    for (const auto& entry : listeners_) entry.second();
}

void Core::on_core_done(void* raw, std::uint32_t id, int seq) {
    auto* self = static_cast<Core*>(raw);
    if (id == PW_ID_CORE) self->last_done_ = seq;
    self->wake_waiters();
}

void Core::on_core_error(void* raw, std::uint32_t id, int, int res, const char*) {
    auto* self = static_cast<Core*>(raw);
    // The core's own broken pipe is the daemon going away; errors of single objects are their
    // owners' business.
    if (id == PW_ID_CORE && res == -EPIPE) {
        self->lost_ = true;
        self->notify();
    }
    self->wake_waiters();
}

void Core::on_global(void* raw, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                     const spa_dict* props) {
    auto* self = static_cast<Core*>(raw);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char* media_class = dict_get(props, PW_KEY_MEDIA_CLASS);
        const char* name = dict_get(props, PW_KEY_NODE_NAME);
        if (media_class == nullptr || name == nullptr) return;
        const char* description = dict_get(props, PW_KEY_NODE_DESCRIPTION);
        self->nodes_.push_back(
            NodeEntry{id, name, description != nullptr ? description : name, media_class});
        self->notify();
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
    const char* name = dict_get(props, PW_KEY_METADATA_NAME);
    if (name == nullptr) return;
    const bool is_default = std::strcmp(name, "default") == 0;
    const bool is_settings = std::strcmp(name, "settings") == 0;
    pw_metadata*& bound = is_default ? self->metadata_ : self->settings_;
    if ((!is_default && !is_settings) || bound != nullptr) return;
    bound = static_cast<pw_metadata*>(
        pw_registry_bind(self->registry_, id, type, PW_VERSION_METADATA, 0));
    if (bound == nullptr) return;
    static const pw_metadata_events default_events = [] {
        pw_metadata_events e{};
        e.version = PW_VERSION_METADATA_EVENTS;
        e.property = &Core::on_metadata_property;
        return e;
    }();
    static const pw_metadata_events settings_events = [] {
        pw_metadata_events e{};
        e.version = PW_VERSION_METADATA_EVENTS;
        e.property = &Core::on_settings_property;
        return e;
    }();
    if (is_default) {
        pw_metadata_add_listener(bound, &self->metadata_listener_, &default_events, self);
    } else {
        pw_metadata_add_listener(bound, &self->settings_listener_, &settings_events, self);
    }
}

void Core::on_global_remove(void* raw, std::uint32_t id) {
    auto* self = static_cast<Core*>(raw);
    const auto node = std::find_if(self->nodes_.begin(), self->nodes_.end(),
                                   [id](const NodeEntry& entry) { return entry.id == id; });
    if (node == self->nodes_.end()) return;
    const std::string name = node->name;
    self->nodes_.erase(node);
    // The streams on it fail first (their owners release them later, on threads of their own).
    for (const auto& watch : self->node_watches_) {
        if (watch.name == name) watch.gone();
    }
    self->notify();
}

int Core::on_metadata_property(void* raw, std::uint32_t subject, const char* key, const char*,
                               const char* value) {
    auto* self = static_cast<Core*>(raw);
    if (subject != PW_ID_CORE) return 0;
    // A null key clears every entry.
    const auto read = [value] {
        if (value == nullptr) return std::string();
        return metadata_name(value).value_or(std::string());
    };
    if (key == nullptr) {
        self->default_sink_.clear();
        self->default_source_.clear();
    } else if (std::strcmp(key, "default.audio.sink") == 0) {
        self->default_sink_ = read();
    } else if (std::strcmp(key, "default.audio.source") == 0) {
        self->default_source_ = read();
    } else {
        return 0;
    }
    self->notify();
    return 0;
}

int Core::on_settings_property(void* raw, std::uint32_t subject, const char* key, const char*,
                               const char* value) {
    auto* self = static_cast<Core*>(raw);
    if (subject != PW_ID_CORE) return 0;
    const auto read = [value] {
        return value != nullptr ? settings_rate(value) : std::optional<std::uint32_t>();
    };
    if (key == nullptr) {
        self->clock_rate_.reset();
        self->force_rate_.reset();
    } else if (std::strcmp(key, "clock.rate") == 0) {
        self->clock_rate_ = read();
    } else if (std::strcmp(key, "clock.force-rate") == 0) {
        self->force_rate_ = read();
    }
    return 0;
}

std::uint32_t Core::graph_rate() const noexcept {
    return pipewire::graph_rate(clock_rate_, force_rate_);
}

std::optional<NodeFormat> Core::node_format(std::uint32_t id) {
    if (registry_ == nullptr || lost_) return std::nullopt;
    auto* node = static_cast<pw_node*>(
        pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node == nullptr) return std::nullopt;
    struct Query {
        std::uint32_t graph_rate;
        std::optional<NodeFormat> format;
    } query{graph_rate(), std::nullopt};
    static const pw_node_events events = [] {
        pw_node_events e{};
        e.version = PW_VERSION_NODE_EVENTS;
        e.param = [](void* raw, int, std::uint32_t param_id, std::uint32_t, std::uint32_t,
                     const spa_pod* param) {
            auto* q = static_cast<Query*>(raw);
            if (q->format || param == nullptr || param_id != SPA_PARAM_EnumFormat) return;
            std::uint32_t media_type = 0;
            std::uint32_t media_subtype = 0;
            if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
                media_type != SPA_MEDIA_TYPE_audio || media_subtype != SPA_MEDIA_SUBTYPE_raw)
                return;
            spa_audio_info_raw info{};
            if (spa_format_audio_raw_parse(param, &info) < 0) return;
            // A value offered as a choice (a sink's "F32P, or F32LE", a filter's range of
            // rates) parses as none: its default, the choice's first value, is the node's own.
            if (info.format == SPA_AUDIO_FORMAT_UNKNOWN)
                info.format = static_cast<spa_audio_format>(
                    choice_default(param, SPA_FORMAT_AUDIO_format, false));
            if (info.rate == 0) info.rate = choice_default(param, SPA_FORMAT_AUDIO_rate, true);
            // A filter that leaves the rate open (a remapped source) runs at the graph's.
            if (info.rate == 0) info.rate = q->graph_rate;
            if (info.channels == 0)
                info.channels = choice_default(param, SPA_FORMAT_AUDIO_channels, true);
            q->format = NodeFormat{info.format, info.rate, info.channels, info};
        };
        return e;
    }();
    spa_hook hook{};
    pw_node_add_listener(node, &hook, &events, &query);
    pw_node_enum_params(node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
    roundtrip();
    spa_hook_remove(&hook);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
    return query.format;
}

}  // namespace capture::platform::pipewire
