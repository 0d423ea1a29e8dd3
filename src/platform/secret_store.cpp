#include "platform/secret_store.h"

#include "platform/time_limited_secret_store.h"

#include <mutex>

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

namespace tolvane {

std::string SecretStoreError::description() const {
    switch (code) {
    case SecretStoreErrorCode::serviceUnavailable:
        return fmt::format("The Secret Service is not available: {}", message);
    case SecretStoreErrorCode::locked:
        return fmt::format("The keyring is locked: {}", message);
    case SecretStoreErrorCode::refused:
        return fmt::format("The keyring's prompt was dismissed: {}", message);
    case SecretStoreErrorCode::notAnswering:
        return fmt::format("The Secret Service does not answer: {}", message);
    case SecretStoreErrorCode::notFound:
        return fmt::format("No such secret: {}", message);
    case SecretStoreErrorCode::other:
        break;
    }
    return fmt::format("The Secret Service failed: {}", message);
}

namespace {

const SecretSchema* applicationSchema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.tolvane.Tolvane.Secret";
        // The schema name is stored with each item and matched on lookup, so
        // our items never mix with another program's that use the same names.
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {kSecretApplicationAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {kSecretAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

bool isSchemaAttribute(const std::string& name) {
    return name == kSecretApplicationAttribute || name == kSecretAccountAttribute;
}

SecretStoreErrorCode classify(const GError* error, GCancellable* cancellable) {
    // Our own cancellation ends a call given up on; otherwise a cancelled
    // operation is libsecret's word for a prompt a person dismissed.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        if (cancellable != nullptr && g_cancellable_is_cancelled(cancellable)) return SecretStoreErrorCode::notAnswering;
        return SecretStoreErrorCode::refused;
    }
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) return SecretStoreErrorCode::locked;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return SecretStoreErrorCode::notFound;
        return SecretStoreErrorCode::other;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_ADDRESS_IN_USE:
        case G_DBUS_ERROR_BAD_ADDRESS:
            return SecretStoreErrorCode::serviceUnavailable;
        default:
            return SecretStoreErrorCode::other;
        }
    }
    // Reaching the bus at all failed: no socket, refused, no way to
    // autolaunch a bus without a display.
    if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) {
        return SecretStoreErrorCode::serviceUnavailable;
    }
    return SecretStoreErrorCode::other;
}

// Takes ownership of a GError and turns it into our error value.
SecretStoreError takeError(GError* error, const char* fallback, GCancellable* cancellable = nullptr) {
    if (error == nullptr) return {SecretStoreErrorCode::other, fallback};
    SecretStoreError result{classify(error, cancellable), error->message ? error->message : fallback};
    g_error_free(error);
    return result;
}

// A borrowed view of the attributes for libsecret; the map outlives it.
class AttributeTable {
public:
    explicit AttributeTable(const SecretAttributes& attributes) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        for (const auto& [name, value] : attributes) {
            g_hash_table_insert(table_, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
        }
    }
    ~AttributeTable() { g_hash_table_unref(table_); }
    AttributeTable(const AttributeTable&) = delete;
    AttributeTable& operator=(const AttributeTable&) = delete;
    GHashTable* get() const { return table_; }

private:
    GHashTable* table_;
};

// Unknown names would make libsecret warn and fail without an error; an
// empty set would match every item of the application.
std::optional<SecretStoreError> invalidAttributes(const SecretAttributes& attributes, bool allowEmpty) {
    if (attributes.empty() && !allowEmpty) {
        return SecretStoreError{SecretStoreErrorCode::other, "no attributes identify the item"};
    }
    for (const auto& [name, value] : attributes) {
        if (!isSchemaAttribute(name)) {
            return SecretStoreError{SecretStoreErrorCode::other, fmt::format("unknown attribute \"{}\"", name)};
        }
    }
    return std::nullopt;
}

constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";

// The label and attributes of one item, from its D-Bus properties.
SecretOutcome<SecretItemInfo> readItemInfo(GDBusConnection* bus, const gchar* path, GCancellable* cancellable) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kServiceName, path, "org.freedesktop.DBus.Properties", "GetAll",
                                                  g_variant_new("(s)", "org.freedesktop.Secret.Item"),
                                                  G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
    if (reply == nullptr) return takeError(error, "an item could not be read", cancellable);
    SecretItemInfo info;
    GVariant* properties = g_variant_get_child_value(reply, 0);
    if (GVariant* label = g_variant_lookup_value(properties, "Label", G_VARIANT_TYPE_STRING)) {
        info.label = g_variant_get_string(label, nullptr);
        g_variant_unref(label);
    }
    if (GVariant* table = g_variant_lookup_value(properties, "Attributes", G_VARIANT_TYPE("a{ss}"))) {
        GVariantIter iterator;
        g_variant_iter_init(&iterator, table);
        const gchar* name = nullptr;
        const gchar* value = nullptr;
        while (g_variant_iter_next(&iterator, "{&s&s}", &name, &value)) info.attributes.emplace(name, value);
        g_variant_unref(table);
    }
    g_variant_unref(properties);
    g_variant_unref(reply);
    return info;
}

// One call's GCancellable, known to the store while the call runs so that
// cancelPending() can reach it.
class CallScope {
public:
    explicit CallScope(LibsecretStore& store) : store_(store), cancellable_(g_cancellable_new()) {
        store_.beginCall(cancellable_);
    }
    ~CallScope() {
        store_.endCall(cancellable_);
        g_object_unref(cancellable_);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    GCancellable* get() const { return cancellable_; }

private:
    LibsecretStore& store_;
    GCancellable* cancellable_;
};

// The service's SearchItems for items of ours with these attributes: the
// paths of the unlocked items and of the locked ones, apart ("(aoao)"). It
// never prompts. libsecret stores the schema name with each item: only
// ours match.
GVariant* searchItems(GDBusConnection* bus, const SecretAttributes& attributes, GCancellable* cancellable,
                      GError** error) {
    GVariantBuilder wanted;
    g_variant_builder_init(&wanted, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes) g_variant_builder_add(&wanted, "{ss}", name.c_str(), value.c_str());
    g_variant_builder_add(&wanted, "{ss}", "xdg:schema", applicationSchema()->name);
    return g_dbus_connection_call_sync(bus, kServiceName, kServicePath, "org.freedesktop.Secret.Service", "SearchItems",
                                       g_variant_new("(a{ss})", &wanted), G_VARIANT_TYPE("(aoao)"),
                                       G_DBUS_CALL_FLAGS_NONE, -1, cancellable, error);
}

// Whether a locked item of ours has these attributes.
bool hasLockedItem(const SecretAttributes& attributes, GCancellable* cancellable) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = searchItems(bus, attributes, cancellable, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return false;
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const bool any = g_variant_n_children(locked) > 0;
    g_variant_unref(locked);
    g_variant_unref(reply);
    return any;
}

// Unlocks the default collection when it is locked, asking the keyring to
// (its prompt, answered by a person): true when it was locked and is now
// unlocked, false when there was nothing to unlock (no default collection,
// or an unlocked one), `locked` when it stayed locked (the prompt
// dismissed).
SecretOutcome<bool> unlockDefaultCollection(GCancellable* cancellable) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (service == nullptr) return takeError(error, "the Secret Service could not be reached", cancellable);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
    if (collection == nullptr) {
        g_object_unref(service);
        if (error != nullptr) return takeError(error, "the default collection could not be read", cancellable);
        return false;
    }
    if (!secret_collection_get_locked(collection)) {
        g_object_unref(collection);
        g_object_unref(service);
        return false;
    }
    GList* wanted = g_list_append(nullptr, collection);
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service, wanted, cancellable, &unlocked, &error);
    g_list_free(wanted);
    g_list_free_full(unlocked, g_object_unref);
    g_object_unref(collection);
    g_object_unref(service);
    if (count < 0 || error != nullptr) {
        auto failure = takeError(error, "the keyring could not be unlocked", cancellable);
        // A dismissed prompt leaves the keyring locked: that is what the
        // caller is told, so the person is offered to unlock it again.
        if (failure.code == SecretStoreErrorCode::refused) failure.code = SecretStoreErrorCode::locked;
        return failure;
    }
    if (count == 0) return SecretStoreError{SecretStoreErrorCode::locked, "the keyring stayed locked"};
    return true;
}

}  // namespace

void LibsecretStore::beginCall(void* cancellable) {
    std::lock_guard lock(pendingMutex_);
    pending_.push_back(cancellable);
}

void LibsecretStore::endCall(void* cancellable) {
    std::lock_guard lock(pendingMutex_);
    std::erase(pending_, cancellable);
}

void LibsecretStore::cancelPending() {
    std::lock_guard lock(pendingMutex_);
    for (void* cancellable : pending_) g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
}

SecretStatus LibsecretStore::ping() {
    CallScope call(*this);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, call.get(), &error);
    if (bus == nullptr) return takeError(error, "no session bus", call.get());
    // A property read: answered by a running service without any prompt.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kServiceName, kServicePath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, call.get(), &error);
    g_object_unref(bus);
    if (reply == nullptr) return takeError(error, "the Secret Service did not answer", call.get());
    g_variant_unref(reply);
    return SecretDone{};
}

SecretStatus LibsecretStore::store(const SecretAttributes& attributes, const std::string& label,
                                   const std::string& secret) {
    if (auto invalid = invalidAttributes(attributes, false)) return *invalid;
    AttributeTable table(attributes);
    CallScope call(*this);
    GError* error = nullptr;
    // Replaces the secret of an item with identical attributes in one call
    // to the service: there is never a moment without an item.
    const gboolean stored = secret_password_storev_sync(applicationSchema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), secret.c_str(), call.get(), &error);
    if (!stored) return takeError(error, "the secret could not be stored", call.get());
    return SecretDone{};
}

SecretOutcome<std::string> LibsecretStore::lookup(const SecretAttributes& attributes) {
    if (auto invalid = invalidAttributes(attributes, false)) return *invalid;
    AttributeTable table(attributes);
    CallScope call(*this);
    // Read again at most once, after the default collection was unlocked.
    for (int attempt = 0;; ++attempt) {
        GError* error = nullptr;
        gchar* secret = secret_password_lookupv_sync(applicationSchema(), table.get(), call.get(), &error);
        if (error != nullptr) return takeError(error, "the secret could not be read", call.get());
        if (secret != nullptr) {
            std::string value(secret);
            secret_password_free(secret);  // wipes the service's copy from memory
            return value;
        }
        // libsecret answers a dismissed unlock prompt with no secret and no
        // error: an item that is there but locked is a refusal, not "none"
        // (which would have the caller write, and prompt, again).
        if (hasLockedItem(attributes, call.get())) {
            return SecretStoreError{SecretStoreErrorCode::locked, "the item's collection stayed locked"};
        }
        if (attempt > 0) break;
        // A collection locked since its daemon loaded it (as an automatic
        // login leaves the login keyring) may not match our schema's items
        // while locked: its search lists none, locked or not. Nothing found
        // in a locked collection is not "none": it is unlocked (a prompt)
        // and read again.
        auto unlocked = unlockDefaultCollection(call.get());
        if (!unlocked.ok()) return unlocked.error();
        if (!unlocked.value()) break;
    }
    return SecretStoreError{SecretStoreErrorCode::notFound, "no item has these attributes"};
}

SecretStatus LibsecretStore::remove(const SecretAttributes& attributes) {
    if (auto invalid = invalidAttributes(attributes, false)) return *invalid;
    AttributeTable table(attributes);
    CallScope call(*this);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(applicationSchema(), table.get(), call.get(), &error);
    if (error != nullptr) return takeError(error, "the secret could not be deleted", call.get());
    if (!removed) return SecretStoreError{SecretStoreErrorCode::notFound, "no item has these attributes"};
    return SecretDone{};
}

// Asks the service over D-Bus directly: libsecret's own search builds item
// proxies that leave allocations behind, and we need only labels and
// attributes, never the secrets.
SecretOutcome<std::vector<SecretItemInfo>> LibsecretStore::search(const SecretAttributes& attributes) {
    if (auto invalid = invalidAttributes(attributes, true)) return *invalid;
    CallScope call(*this);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, call.get(), &error);
    if (bus == nullptr) return takeError(error, "no session bus", call.get());

    GVariant* reply = searchItems(bus, attributes, call.get(), &error);
    if (reply == nullptr) {
        g_object_unref(bus);
        return takeError(error, "the secrets could not be searched", call.get());
    }

    std::vector<SecretItemInfo> items;
    std::optional<SecretStoreError> failure;
    for (gsize list = 0; list < 2 && !failure; ++list) {  // unlocked items, then locked ones
        GVariant* paths = g_variant_get_child_value(reply, list);
        GVariantIter iterator;
        g_variant_iter_init(&iterator, paths);
        const gchar* path = nullptr;
        while (!failure && g_variant_iter_next(&iterator, "&o", &path)) {
            auto item = readItemInfo(bus, path, call.get());
            if (item.ok()) {
                items.push_back(item.value());
            } else {
                failure = item.error();
            }
        }
        g_variant_unref(paths);
    }
    g_variant_unref(reply);
    g_object_unref(bus);
    if (failure) return *failure;
    return items;
}

namespace {
std::mutex sharedStoreMutex;
std::shared_ptr<SecretStore>& sharedStoreSlot() {
    static std::shared_ptr<SecretStore> store;
    return store;
}

// The desktop's store behind its time limit; one per process, so a refusal
// or a keyring that never answered is remembered for the whole session.
const std::shared_ptr<TimeLimitedSecretStore>& desktopStore() {
    static const auto* store =
        new std::shared_ptr<TimeLimitedSecretStore>(std::make_shared<TimeLimitedSecretStore>(std::make_shared<LibsecretStore>()));
    return *store;
}
}  // namespace

std::shared_ptr<SecretStore> sharedSecretStore() {
    std::lock_guard lock(sharedStoreMutex);
    auto& slot = sharedStoreSlot();
    if (!slot) slot = desktopStore();
    return slot;
}

void holdDesktopSecretStore() { desktopStore()->hold(); }

void releaseDesktopSecretStore() { desktopStore()->release(); }

void retryDesktopSecretStore() {
    // The store in use (a test's own time-limited store included).
    if (auto limited = std::dynamic_pointer_cast<TimeLimitedSecretStore>(sharedSecretStore())) {
        limited->tryAgain();
        return;
    }
    desktopStore()->tryAgain();
}

void setSharedSecretStore(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(sharedStoreMutex);
    sharedStoreSlot() = std::move(store);
}

}  // namespace tolvane
