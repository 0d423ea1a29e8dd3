/*
 * Drives the desktop keyring for tests through the Secret Service D-Bus API on the session bus.
 * Each call goes through callBus, which shares one session bus connection kept for the whole
 * process and turns errors into text in `failure`. Locking, unlocking and reading the lock state
 * first look up the collection behind the "default" alias. lock() and unlock() confirm their
 * effect by reading the collection's Locked property again through locked(). holds() searches
 * items by attributes, and canPrompt() and promptOn() ask the bus itself whether the system
 * prompter can be started and set the display for services it starts. The test password and the
 * switch for these tests come from environment variables.
 */
#include "support/test_keyring.h"

#include <gio/gio.h>

#include <cstdlib>

namespace tolvane::test {

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
// Each call waits at most 5000 ms for its reply.
constexpr int kCallLimitMs = 5000;

// The session bus, connected once and kept for the process: a secret
// session opened on it lasts only as long as the connection.
GDBusConnection* sessionBus(std::string& failure) {
    static GDBusConnection* bus = nullptr;
    // A failed connection leaves the pointer null, so the next call tries again.
    if (bus != nullptr) return bus;
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        failure = error ? error->message : "no session bus";
        if (error) g_error_free(error);
    }
    return bus;
}

// One call on the session bus; its reply, or none with `failure` set.
GVariant* callBus(const char* name, const char* path, const char* interface, const char* method, GVariant* arguments,
                  const char* replyType, std::string& failure) {
    GDBusConnection* bus = sessionBus(failure);
    if (bus == nullptr) {
        // The arguments from g_variant_new are floating; sinking and then dropping them frees them
        // when no call is made to consume them.
        if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
        return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, arguments,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
    if (reply == nullptr) {
        // The failure names the method, for example "Lock: " followed by the bus error.
        failure = std::string(method) + ": " + (error ? error->message : "no reply");
        if (error) g_error_free(error);
    }
    return reply;
}

// The default collection's object path, or "" when it has none.
std::string defaultCollection(std::string& failure) {
    GVariant* reply = callBus(kSecrets, kSecretsPath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"),
                              "(o)", failure);
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    // "&o" borrows the string from the reply, so it is copied into `found` before the reply is
    // freed.
    g_variant_get(reply, "(&o)", &path);
    // An alias path of "/" is taken to mean no default collection.
    std::string found = path && std::string(path) != "/" ? path : "";
    g_variant_unref(reply);
    if (found.empty()) failure = "the keyring has no default collection";
    return found;
}

}  // namespace

bool TestKeyring::available() { return std::getenv("TOLVANE_TEST_KEYRING") != nullptr; }

std::string TestKeyring::password() {
    const char* given = std::getenv("TOLVANE_TEST_KEYRING_PASSWORD");
    return given ? given : "";
}

bool TestKeyring::lock(std::string& failure) {
    const auto collection = defaultCollection(failure);
    if (collection.empty()) return false;
    // "^ao" takes a null-terminated array of object paths.
    const gchar* paths[] = {collection.c_str(), nullptr};
    GVariant* reply = callBus(kSecrets, kSecretsPath, kServiceInterface, "Lock",
                              g_variant_new("(^ao)", paths), "(aoo)", failure);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    // An unknown state (nullopt) counts as failure too.
    if (locked() != true) {
        failure = "the collection stayed unlocked";
        return false;
    }
    return true;
}

bool TestKeyring::unlock(std::string& failure) {
    const auto collection = defaultCollection(failure);
    if (collection.empty()) return false;
    // A plain session: the password goes over the private bus as it is.
    GVariant* opened = callBus(kSecrets, kSecretsPath, kServiceInterface, "OpenSession",
                               g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", failure);
    if (opened == nullptr) return false;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    // The session path is borrowed from the reply, so it is copied before the reply is freed.
    g_variant_get(opened, "(v&o)", &output, &session);
    const std::string sessionPath = session;
    g_variant_unref(output);
    g_variant_unref(opened);
    const auto secret = password();
    // Element size 1 over the password bytes; the variant holds its own copy.
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
    GVariant* parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
    // The secret is the Secret Service struct: session, empty parameters, the password bytes and a
    // content type.
    GVariant* reply = callBus(kSecrets, kSecretsPath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                              "UnlockWithMasterPassword",
                              g_variant_new("(o(o@ay@ays))", collection.c_str(), sessionPath.c_str(), parameters, value,
                                            "text/plain"),
                              nullptr, failure);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    // As in lock(), an unknown state counts as failure.
    if (locked() != false) {
        failure = "the collection stayed locked";
        return false;
    }
    return true;
}

std::optional<bool> TestKeyring::locked() {
    // The failure text is dropped: callers only learn that the state is unknown.
    std::string failure;
    const auto collection = defaultCollection(failure);
    if (collection.empty()) return std::nullopt;
    GVariant* reply = callBus(kSecrets, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)", failure);
    if (reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A value that is not a boolean reads as unlocked.
    const bool isLocked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return isLocked;
}

bool TestKeyring::holds(const std::map<std::string, std::string>& attributes) {
    GVariantBuilder wanted;
    g_variant_builder_init(&wanted, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes) g_variant_builder_add(&wanted, "{ss}", name.c_str(), value.c_str());
    std::string failure;
    GVariant* reply = callBus(kSecrets, kSecretsPath, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &wanted),
                              "(aoao)", failure);
    if (reply == nullptr) return false;
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* lockedItems = g_variant_get_child_value(reply, 1);
    // True when any item matches, in the reply's unlocked or its locked list.
    const bool any = g_variant_n_children(unlocked) + g_variant_n_children(lockedItems) > 0;
    g_variant_unref(unlocked);
    g_variant_unref(lockedItems);
    g_variant_unref(reply);
    return any;
}

bool TestKeyring::canPrompt() {
    std::string failure;
    // Asks the bus for the names it can start on demand; the prompter is looked for among them.
    GVariant* reply = callBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "ListActivatableNames", nullptr, "(as)", failure);
    if (reply == nullptr) return false;
    GVariant* names = g_variant_get_child_value(reply, 0);
    bool found = false;
    // Stops at the first match.
    for (gsize index = 0; index < g_variant_n_children(names) && !found; ++index) {
        const gchar* name = nullptr;
        g_variant_get_child(names, index, "&s", &name);
        found = std::string(name) == "org.gnome.keyring.SystemPrompter";
    }
    g_variant_unref(names);
    g_variant_unref(reply);
    return found;
}

// Sets DISPLAY for services the bus starts from now on; a service already running keeps its own
// environment.
bool TestKeyring::promptOn(const std::string& display, std::string& failure) {
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&environment, "{ss}", "DISPLAY", display.c_str());
    GVariant* reply = callBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "UpdateActivationEnvironment", g_variant_new("(a{ss})", &environment), nullptr, failure);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace tolvane::test
