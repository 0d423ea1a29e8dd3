/*
 * Runs a private dbus-daemon session bus and a gnome-keyring-daemon on it, both under a scratch
 * directory, and inspects the keyring through the Secret Service D-Bus API. The constructor starts
 * the bus and keeps one connection to it. startDaemon and stopDaemon use that connection to wait
 * for the secrets name to be owned or released, and locked, collectionItems and searchFinds all
 * query through it. If the bus did not start, address_ stays empty, started() is false and every
 * start attempt fails with the recorded reason.
 */
#include "support/own_session_keyring.h"

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::test {

namespace {

constexpr const char* kOwnSecrets = "org.freedesktop.secrets";
constexpr const char* kOwnSecretsPath = "/org/freedesktop/secrets";
// Each synchronous bus call times out after 5000 ms.
constexpr int kOwnCallLimitMs = 5000;
// The same 10-second limit bounds waiting for the bus to start, for the keyring to start and for
// the keyring to stop.
constexpr auto kOwnStartLimit = std::chrono::seconds(10);

// One call on `bus`; its reply, or none with `failure` set.
GVariant* callOwnBus(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                     const char* method, GVariant* arguments, const char* replyType, std::string& failure) {
    // Without a bus the arguments are never consumed, so a floating variant is sunk and unreffed
    // here to free it.
    if (bus == nullptr) {
        if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
        failure = "no bus";
        return nullptr;
    }
    GError* error = nullptr;
    // A null replyType accepts any reply signature.
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, arguments,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kOwnCallLimitMs, nullptr, &error);
    if (reply == nullptr) {
        failure = std::string(method) + ": " + (error ? error->message : "no reply");
        if (error) g_error_free(error);
    }
    return reply;
}

// Asks the bus daemon whether a name has an owner; a missing bus or a failed call counts as not
// owned.
bool ownedOnBus(GDBusConnection* bus, const char* name) {
    std::string failure;
    GVariant* reply = callOwnBus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", g_variant_new("(s)", name), "(b)", failure);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// A property of the default collection, or none.
GVariant* defaultCollectionProperty(GDBusConnection* bus, const char* property) {
    std::string failure;
    // The default alias names whichever collection is the default; Properties.Get wraps the value
    // in a variant.
    GVariant* reply = callOwnBus(bus, kOwnSecrets, "/org/freedesktop/secrets/aliases/default",
                                 "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.freedesktop.Secret.Collection", property), "(v)", failure);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // The "(v)" unpack gives the caller its own reference, which the callers here release.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

}  // namespace

// The runtime directory is made owner-only, as XDG_RUNTIME_DIR requires.
OwnSessionKeyring::OwnSessionKeyring() {
    std::filesystem::create_directories(scratch_ / "home");
    std::filesystem::create_directories(scratch_ / "run");
    std::filesystem::permissions(scratch_ / "run", std::filesystem::perms::owner_all);
    const auto socket = (scratch_ / "bus").string();
    const std::string address = "unix:path=" + socket;
    // With --nofork, the started program is the daemon itself rather than a parent that exits.
    busDaemon_ = std::make_unique<StartedProgram>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
        std::vector<std::pair<std::string, const char*>>{{"XDG_RUNTIME_DIR", (scratch_ / "run").c_str()}},
        scratch_ / "bus.log");
    const auto deadline = std::chrono::steady_clock::now() + kOwnStartLimit;
    // Polls every 50 ms, stopping early if the daemon exits; the socket file appearing does not
    // yet mean it accepts connections, so a failed connect is simply retried.
    while (std::chrono::steady_clock::now() < deadline && busDaemon_->running()) {
        if (std::filesystem::exists(socket)) {
            GError* error = nullptr;
            // MESSAGE_BUS_CONNECTION registers with the bus daemon, so this connection can call it
            // and own names.
            auto* bus = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (bus != nullptr) {
                connection_ = bus;
                address_ = address;
                return;
            }
            if (error) g_error_free(error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "the test's own D-Bus session did not start: " + readText(scratch_ / "bus.log");
}

// The keyring is stopped first while the connection still exists, so stopDaemon can wait for the
// secrets name to be released.
OwnSessionKeyring::~OwnSessionKeyring() {
    stopDaemon();
    if (connection_ != nullptr) {
        g_dbus_connection_close_sync(static_cast<GDBusConnection*>(connection_), nullptr, nullptr);
        g_object_unref(connection_);
    }
}

void* OwnSessionKeyring::bus() { return connection_; }

// Returns true when there is no keyring daemon; otherwise it sends SIGTERM and waits up to 10 s.
// The result reports only whether the process ended, not whether the name was released in time.
bool OwnSessionKeyring::stopDaemon() {
    if (!keyringDaemon_) return true;
    bool ended = true;
    if (keyringDaemon_->running()) {
        ::kill(keyringDaemon_->pid(), SIGTERM);
        ended = keyringDaemon_->waitForExit(kOwnStartLimit) != -1 || !keyringDaemon_->running();
    }
    keyringDaemon_.reset();  // killed if it did not end
    // The name is free again before another daemon is started.
    auto* connection = static_cast<GDBusConnection*>(bus());
    const auto deadline = std::chrono::steady_clock::now() + kOwnStartLimit;
    // With no connection, ownedOnBus returns false at once and the loop does not wait.
    while (ownedOnBus(connection, kOwnSecrets) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ended;
}

bool OwnSessionKeyring::startDaemon(bool unlocked, std::string& failure) {
    if (!started()) {
        failure = failure_;
        return false;
    }
    const auto home = scratch_ / "home";
    const auto passwordFile = scratch_ / "password";
    {
        // The file is truncated on every start; it holds the password only for an unlocked start,
        // so a locked start reads empty input.
        std::ofstream file(passwordFile, std::ios::trunc);
        if (unlocked) file << password();
    }
    // The daemon reads the password from its standard input; without it,
    // from an empty file: it starts as an automatic login leaves it.
    const std::string command = std::string("exec /usr/bin/gnome-keyring-daemon --foreground ") +
                                (unlocked ? "--unlock " : "") + "--components=secrets <\"$0\"";
    const auto dataHome = (home / ".local/share").string();
    const auto configHome = (home / ".config").string();
    const auto cacheHome = (home / ".cache").string();
    const auto runtime = (scratch_ / "run").string();
    auto* connection = static_cast<GDBusConnection*>(bus());
    // Each of up to three attempts waits up to 10 s for the name to be owned and for Locked to
    // equal !unlocked. For example, an unlocked start needs Locked to read false.
    for (int attempt = 0; attempt < 3; ++attempt) {
        keyringDaemon_ = std::make_unique<StartedProgram>(
            std::vector<std::string>{"/bin/sh", "-c", command, passwordFile.string()},
            std::vector<std::pair<std::string, const char*>>{{"DBUS_SESSION_BUS_ADDRESS", address_.c_str()},
                                                             {"HOME", home.c_str()},
                                                             {"XDG_DATA_HOME", dataHome.c_str()},
                                                             {"XDG_CONFIG_HOME", configHome.c_str()},
                                                             {"XDG_CACHE_HOME", cacheHome.c_str()},
                                                             {"XDG_RUNTIME_DIR", runtime.c_str()},
                                                             {"GNOME_KEYRING_CONTROL", nullptr}},
            scratch_ / "keyring.log");
        bool ready = false;
        const auto deadline = std::chrono::steady_clock::now() + kOwnStartLimit;
        while (!ready && keyringDaemon_->running() && std::chrono::steady_clock::now() < deadline) {
            if (ownedOnBus(connection, kOwnSecrets)) {
                const auto isLocked = locked();
                ready = isLocked.has_value() && *isLocked == !unlocked;
            }
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The daemon can abort just after it answered (an assertion of its
        // own while it starts): it must still run a moment later.
        if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (ready && keyringDaemon_->running()) return true;
        failure = "gnome-keyring-daemon did not come up " + std::string(unlocked ? "unlocked" : "locked") + ": " +
                  readText(scratch_ / "keyring.log");
        stopDaemon();
        // A failed unlocked start removes the keyrings directory, so the next attempt creates the
        // login keyring afresh.
        if (unlocked) std::filesystem::remove_all(home / ".local/share/keyrings");
    }
    return false;
}

bool OwnSessionKeyring::startUnlocked(std::string& failure) { return startDaemon(true, failure); }

// If the old daemon did not end, no new daemon is started.
bool OwnSessionKeyring::restartLockedSinceLogin(std::string& failure) {
    if (!stopDaemon()) {
        failure = "the keyring's daemon did not end";
        return false;
    }
    return startDaemon(false, failure);
}

// Returns none when the property cannot be read or is not a boolean.
std::optional<bool> OwnSessionKeyring::locked() {
    GVariant* value = defaultCollectionProperty(static_cast<GDBusConnection*>(bus()), "Locked");
    if (value == nullptr) return std::nullopt;
    std::optional<bool> isLocked;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) isLocked = g_variant_get_boolean(value);
    g_variant_unref(value);
    return isLocked;
}

std::optional<std::size_t> OwnSessionKeyring::collectionItems() {
    GVariant* value = defaultCollectionProperty(static_cast<GDBusConnection*>(bus()), "Items");
    if (value == nullptr) return std::nullopt;
    std::optional<std::size_t> count;
    // Items is an array of object paths; its length is the count, whether or not the items are
    // locked.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("ao"))) count = g_variant_n_children(value);
    g_variant_unref(value);
    return count;
}

bool OwnSessionKeyring::searchFinds(const std::map<std::string, std::string>& attributes) {
    GVariantBuilder wanted;
    g_variant_builder_init(&wanted, G_VARIANT_TYPE("a{ss}"));
    // g_variant_new with "(a{ss})" and the builder's address ends the builder and takes its
    // contents.
    for (const auto& [name, value] : attributes) g_variant_builder_add(&wanted, "{ss}", name.c_str(), value.c_str());
    std::string failure;
    GVariant* reply = callOwnBus(static_cast<GDBusConnection*>(bus()), kOwnSecrets, kOwnSecretsPath,
                                 "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &wanted),
                                 "(aoao)", failure);
    if (reply == nullptr) return false;
    GVariant* unlockedItems = g_variant_get_child_value(reply, 0);
    GVariant* lockedItems = g_variant_get_child_value(reply, 1);
    // SearchItems returns unlocked and locked matches separately, and a match in either list
    // counts. A failed call yields false, the same as no match.
    const bool any = g_variant_n_children(unlockedItems) + g_variant_n_children(lockedItems) > 0;
    g_variant_unref(unlockedItems);
    g_variant_unref(lockedItems);
    g_variant_unref(reply);
    return any;
}

bool OwnSessionKeyring::promptOn(const std::string& display, std::string& failure) {
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    // UpdateActivationEnvironment affects only services the bus activates afterwards, not ones
    // already running.
    g_variant_builder_add(&environment, "{ss}", "DISPLAY", display.c_str());
    GVariant* reply = callOwnBus(static_cast<GDBusConnection*>(bus()), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                 g_variant_new("(a{ss})", &environment), nullptr, failure);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace tolvane::test
