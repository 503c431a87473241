// A failure shown to a user without a terminal: one desktop notification
// through the freedesktop notification service (org.freedesktop.Notifications
// on the session bus), which every desktop and most window-manager set-ups
// run. The call waits for the service's answer, so the notification is
// delivered (a service started on demand included) before the process ends.
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"

namespace {

constexpr int REPLY_TIMEOUT_MS = 3000;

// The session bus's address: the session's variable, or the socket a systemd
// user session keeps in the runtime directory. Never autolaunch, which could
// start a bus of its own for this one message. Null when there is none.
const char* session_bus_address(char* buffer, std::size_t size) {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && address[0] != '\0')
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') return nullptr;
    char path[512];
    std::snprintf(path, sizeof path, "%s/bus", runtime);
    struct stat socket_stat = {};
    if (stat(path, &socket_stat) != 0 || !S_ISSOCK(socket_stat.st_mode)) return nullptr;
    std::snprintf(buffer, size, "unix:path=%s", path);
    return buffer;
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout): no actions, the desktop entry as the one hint, the
// service's own time-out.
bool append_notify_arguments(DBusMessage* call, const char* summary, const char* body) {
    const char* app_name = "waterfall";
    const char* icon = "waterfall";
    const dbus_uint32_t replaces = 0;
    const dbus_int32_t expire = -1;
    DBusMessageIter args;
    dbus_message_iter_init_append(call, &args);
    if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_name) ||
        !dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) ||
        !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) ||
        !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) ||
        !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body))
        return false;
    DBusMessageIter actions;
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING,
                                          &actions) ||
        !dbus_message_iter_close_container(&args, &actions))
        return false;
    DBusMessageIter hints, entry, value;
    const char* key = "desktop-entry";
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) ||
        !dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
        !dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING,
                                          &value) ||
        !dbus_message_iter_append_basic(&value, DBUS_TYPE_STRING, &app_name) ||
        !dbus_message_iter_close_container(&entry, &value) ||
        !dbus_message_iter_close_container(&hints, &entry) ||
        !dbus_message_iter_close_container(&args, &hints))
        return false;
    return dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire) != 0;
}

}  // namespace

void console_notify(const char* summary, const char* body) {
    if (console_present()) return;
    char buffer[600];
    const char* address = session_bus_address(buffer, sizeof buffer);
    if (address == nullptr) return;

    DBusError error;
    dbus_error_init(&error);
    // A private connection: nothing of it is left in libdbus's shared state.
    DBusConnection* bus = dbus_connection_open_private(address, &error);
    if (bus != nullptr && dbus_bus_register(bus, &error)) {
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.Notifications",
                                                         "/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "Notify");
        if (call != nullptr && append_notify_arguments(call, summary, body)) {
            DBusMessage* reply =
                dbus_connection_send_with_reply_and_block(bus, call, REPLY_TIMEOUT_MS, &error);
            if (reply != nullptr) dbus_message_unref(reply);
        }
        if (call != nullptr) dbus_message_unref(call);
    }
    if (bus != nullptr) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
    dbus_error_free(&error);
}
