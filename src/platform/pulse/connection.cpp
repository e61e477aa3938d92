#include "platform/pulse/connection.hpp"

#include <cerrno>
#include <mutex>

#include "platform/pulse/server_queries.hpp"

namespace capture::platform::pulse {

MainloopLock::MainloopLock(Connection& connection) : loop_(connection.loop()) {
    loop_.lock();
}

MainloopLock::~MainloopLock() {
    loop_.unlock();
}

std::expected<std::shared_ptr<Connection>, std::string> Connection::open(const char* client_name) {
    std::shared_ptr<Connection> connection(new Connection());
    if (!connection->loop_.setup_error().empty()) {
        return std::unexpected(connection->loop_.setup_error());
    }
    pa_mainloop_api* api = connection->loop_.api();
    if (api == nullptr)
        return std::unexpected(std::string("failed to get the PulseAudio main loop's API"));
    errno = 0;
    connection->context_ = pa_context_new(api, client_name);
    if (connection->context_ == nullptr) {
        return std::unexpected(setup_failed_text("failed to create the PulseAudio context", errno));
    }
    pa_context_set_state_callback(connection->context_, &Connection::on_context_state,
                                  connection.get());
    // Never start a server of our own: a missing server is an error the user has to see.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(connect_failed_text(pa_context_errno(connection->context_)));
    }
    if (!connection->loop_.start()) {
        return std::unexpected(std::string("failed to start the PulseAudio main loop's thread"));
    }

    MainloopLock lock(*connection);
    pa_context* context = connection->context_;
    const bool settled = connection->wait_for([context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(connect_failed_text(PA_ERR_TIMEOUT));
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        const int error = pa_context_errno(context);
        return std::unexpected(
            connect_failed_text(error != PA_OK ? error : PA_ERR_CONNECTIONREFUSED));
    }
    return connection;
}

namespace {

// The process's connection, while anything holds it.
std::mutex registry_mutex;
std::weak_ptr<Connection> registry;

}  // namespace

bool Connection::shared_lost() {
    std::lock_guard registry_lock(registry_mutex);
    const auto existing = registry.lock();
    if (!existing) return false;
    MainloopLock lock(*existing);
    return pa_context_get_state(existing->context_) != PA_CONTEXT_READY;
}

std::expected<std::shared_ptr<Connection>, std::string> Connection::shared() {
    std::lock_guard registry_lock(registry_mutex);
    if (auto existing = registry.lock()) {
        MainloopLock lock(*existing);
        if (pa_context_get_state(existing->context_) == PA_CONTEXT_READY) return existing;
    }
    auto opened = open("capture");
    if (opened) registry = *opened;
    return opened;
}

Connection::~Connection() {
    if (context_ != nullptr) {
        {
            // The callbacks go first because the disconnect itself changes the context's state.
            // The inner scope frees the lock before stop(), since the loop thread needs it to come
            // out of its poll and be joined.
            MainloopLock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
        // If connecting failed, the loop never started and there is no thread to join.
        if (loop_.running()) loop_.stop();
        pa_context_unref(context_);
    }
}

int Connection::last_error() const noexcept {
    return pa_context_errno(context_);
}

void Connection::wake_waiters() noexcept {
    loop_.signal();
}

void Connection::on_context_state(pa_context*, void* self) {
    static_cast<Connection*>(self)->wake_waiters();
}

std::optional<std::uint64_t> Connection::add_server_listener(std::function<void()> listener) {
    // One subscription serves every listener; after a refusal subscribed_ stays false, so the next
    // call asks again.
    if (!subscribed_) {
        pa_context_set_subscribe_callback(context_, &Connection::on_subscription, this);
        if (!await_operation(*this, pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER,
                                                         nullptr, nullptr))) {
            return std::nullopt;
        }
        subscribed_ = true;
    }
    const std::uint64_t key = next_listener_++;
    server_listeners_.emplace_back(key, std::move(listener));
    return key;
}

void Connection::remove_server_listener(std::uint64_t key) noexcept {
    std::erase_if(server_listeners_, [key](const auto& entry) { return entry.first == key; });
}

void Connection::on_subscription(pa_context*, pa_subscription_event_type_t event, std::uint32_t,
                                 void* self) {
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    // A listener must not add or remove listeners, which would invalidate this iteration.
    for (const auto& entry : static_cast<Connection*>(self)->server_listeners_) entry.second();
}

namespace {

void on_operation_state(pa_operation*, void* connection) {
    static_cast<Connection*>(connection)->wake_waiters();
}

}  // namespace

bool await_operation(Connection& connection, pa_operation* operation) {
    if (operation == nullptr) return false;
    pa_operation_set_state_callback(operation, &on_operation_state, &connection);
    const bool done = connection.wait_for(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(operation);
    // Cancellation also ends the running state, for example when the context disconnects, so the
    // end of the wait alone does not mean success.
    const bool finished = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return finished;
}

std::string error_text(int error) {
    const char* text = pa_strerror(error);
    return text != nullptr ? std::string(text) : std::string("Unknown error");
}

}  // namespace capture::platform::pulse
