/*
 * Asks the session bus whether any connection owns the Secret Service's name, with auto-start
 * turned off, and answers false whenever the bus or the call fails.
 */
#include "platform/secret_service_presence.h"

#include <gio/gio.h>

namespace tolvane {

bool secretServiceIsRunning() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // The bus's own question: asking the name itself would start its service.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
        nullptr, &error);
    g_object_unref(bus);
    // No reply within the five-second limit, or any error, counts as not running; the error is
    // freed before returning.
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean running = FALSE;
    g_variant_get(reply, "(b)", &running);
    g_variant_unref(reply);
    return running != FALSE;
}

}  // namespace tolvane
