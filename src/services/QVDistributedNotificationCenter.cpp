/*
 * Sends and receives named notifications as D-Bus signals; a post and a Listener each open a
 * private session bus connection of their own. A post checks the name, connects, sends and
 * flushes. A Listener subscribes in create; afterwards waitFor and next read the socket and let
 * drain add matching names to one shared list. Nothing reads in the background, so names are
 * collected only during those two calls.
 */
#include "services/QVDistributedNotificationCenter.h"

#include <dbus/dbus.h>

#include "foundation/Log.h"

namespace {

// The private connection is closed and released with its owner, so a failed post leaks nothing.
struct Connection {
    DBusConnection* c = nullptr;
    ~Connection() {
        if (c) {
            // A private connection has to be closed by its owner before the last reference goes;
            // dropping the reference alone does not close it.
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
    }
};

bool openSession(Connection& connection, std::string* error) {
    DBusError err;
    dbus_error_init(&err);
    connection.c = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    if (!connection.c) {
        if (error) *error = std::string("No session bus: ") + (err.message ? err.message : "unknown error");
        dbus_error_free(&err);
        return false;
    }
    // By default libdbus ends the process when a bus connection is lost; with this off, a lost bus
    // only makes later calls fail.
    dbus_connection_set_exit_on_disconnect(connection.c, FALSE);
    return true;
}

}  // namespace

bool QVDistributedNotificationCenter::post(const std::string& name, std::string* error) {
    // The name becomes the signal's member, so "app_termination_ok" passes, while "app-ok"
    // (hyphen) and an empty name are refused.
    if (!dbus_validate_member(name.c_str(), nullptr)) {
        if (error) *error = "\"" + name + "\" is not a notification name";
        return false;
    }
    Connection connection;
    if (!openSession(connection, error)) return false;
    DBusMessage* message = dbus_message_new_signal(kObjectPath, kInterface, name.c_str());
    if (!message) {
        if (error) *error = "out of memory";
        return false;
    }
    const bool sent = dbus_connection_send(connection.c, message, nullptr);
    dbus_message_unref(message);
    if (!sent) {
        if (error) *error = "the notification \"" + name + "\" could not be sent";
        return false;
    }
    // Sending only queues the message; without the flush, closing the connection on return could
    // drop it.
    dbus_connection_flush(connection.c);
    QV_LOG_INFO("posted %s", name.c_str());
    return true;
}

struct QVDistributedNotificationCenter::Listener::State {
    Connection connection;
    std::vector<std::string> received;
    // Index of the first name that next has not returned. The list only grows, so the index stays
    // valid; waitFor neither uses nor moves it.
    std::size_t handedOut = 0;
};

std::unique_ptr<QVDistributedNotificationCenter::Listener> QVDistributedNotificationCenter::Listener::create(
    std::string* error) {
    std::unique_ptr<Listener> listener(new Listener());
    listener->state_ = std::make_unique<State>();
    if (!openSession(listener->state_->connection, error)) return nullptr;
    const std::string rule = std::string("type='signal',interface='") + kInterface + "'";
    DBusError err;
    dbus_error_init(&err);
    dbus_bus_add_match(listener->state_->connection.c, rule.c_str(), &err);
    if (dbus_error_is_set(&err)) {
        if (error) *error = err.message ? err.message : "match rule refused";
        dbus_error_free(&err);
        return nullptr;
    }
    dbus_connection_flush(listener->state_->connection.c);
    return listener;
}

QVDistributedNotificationCenter::Listener::~Listener() = default;

std::vector<std::string> QVDistributedNotificationCenter::Listener::waitFor(std::size_t count,
                                                                            std::chrono::milliseconds timeout) {
    DBusConnection* c = state_->connection.c;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (state_->received.size() < count) {
        drain();
        if (state_->received.size() >= count) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Waits in turns of at most 100 ms, so 250 ms left means up to 100, 100 and 50. False
        // means the connection is closed, and what has arrived is returned.
        if (!dbus_connection_read_write(c, static_cast<int>(std::min<long long>(left.count(), 100)))) break;
    }
    return state_->received;
}

void QVDistributedNotificationCenter::Listener::drain() {
    while (DBusMessage* message = dbus_connection_pop_message(state_->connection.c)) {
        // The match rule names no path, and the bus also sends signals of its own such as
        // NameAcquired, so each message is checked again.
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL && dbus_message_has_interface(message, kInterface) &&
            dbus_message_has_path(message, kObjectPath))
            state_->received.emplace_back(dbus_message_get_member(message));
        // A popped message belongs to the caller; its member text was copied into the list before
        // this release.
        dbus_message_unref(message);
    }
}

std::optional<std::string> QVDistributedNotificationCenter::Listener::next(std::chrono::milliseconds timeout) {
    DBusConnection* c = state_->connection.c;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain();
        if (state_->handedOut < state_->received.size()) return state_->received[state_->handedOut++];
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (!dbus_connection_read_write(c, static_cast<int>(std::min<long long>(left.count(), 100)))) return std::nullopt;
    }
}
