#include "platform/secret_store.h"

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

SecretStoreErrorCode classify(const GError* error) {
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
SecretStoreError takeError(GError* error, const char* fallback) {
    if (error == nullptr) return {SecretStoreErrorCode::other, fallback};
    SecretStoreError result{classify(error), error->message ? error->message : fallback};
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

SecretAttributes readAttributes(GHashTable* table) {
    SecretAttributes attributes;
    GHashTableIter iterator;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iterator, table);
    while (g_hash_table_iter_next(&iterator, &key, &value)) {
        attributes.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
    }
    return attributes;
}

}  // namespace

SecretStatus LibsecretStore::store(const SecretAttributes& attributes, const std::string& label,
                                   const std::string& secret) {
    if (auto invalid = invalidAttributes(attributes, false)) return *invalid;
    AttributeTable table(attributes);
    GError* error = nullptr;
    // Replaces the secret of an item with identical attributes in one call
    // to the service: there is never a moment without an item.
    const gboolean stored = secret_password_storev_sync(applicationSchema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), secret.c_str(), nullptr, &error);
    if (!stored) return takeError(error, "the secret could not be stored");
    return SecretDone{};
}

SecretOutcome<std::string> LibsecretStore::lookup(const SecretAttributes& attributes) {
    if (auto invalid = invalidAttributes(attributes, false)) return *invalid;
    AttributeTable table(attributes);
    GError* error = nullptr;
    gchar* secret = secret_password_lookupv_sync(applicationSchema(), table.get(), nullptr, &error);
    if (error != nullptr) return takeError(error, "the secret could not be read");
    if (secret == nullptr) return SecretStoreError{SecretStoreErrorCode::notFound, "no item has these attributes"};
    std::string value(secret);
    secret_password_free(secret);  // wipes the service's copy from memory
    return value;
}

SecretStatus LibsecretStore::remove(const SecretAttributes& attributes) {
    if (auto invalid = invalidAttributes(attributes, false)) return *invalid;
    AttributeTable table(attributes);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(applicationSchema(), table.get(), nullptr, &error);
    if (error != nullptr) return takeError(error, "the secret could not be deleted");
    if (!removed) return SecretStoreError{SecretStoreErrorCode::notFound, "no item has these attributes"};
    return SecretDone{};
}

SecretOutcome<std::vector<SecretItemInfo>> LibsecretStore::search(const SecretAttributes& attributes) {
    if (auto invalid = invalidAttributes(attributes, true)) return *invalid;
    AttributeTable table(attributes);
    GError* error = nullptr;
    GList* found = secret_password_searchv_sync(applicationSchema(), table.get(), SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) return takeError(error, "the secrets could not be searched");
    std::vector<SecretItemInfo> items;
    for (GList* node = found; node != nullptr; node = node->next) {
        auto* item = static_cast<SecretRetrievable*>(node->data);
        SecretItemInfo info;
        if (gchar* label = secret_retrievable_get_label(item)) {
            info.label = label;
            g_free(label);
        }
        if (GHashTable* table = secret_retrievable_get_attributes(item)) {
            info.attributes = readAttributes(table);
            g_hash_table_unref(table);
        }
        items.push_back(std::move(info));
    }
    g_list_free_full(found, g_object_unref);
    return items;
}

namespace {
std::mutex sharedStoreMutex;
std::shared_ptr<SecretStore>& sharedStoreSlot() {
    static std::shared_ptr<SecretStore> store;
    return store;
}
}  // namespace

std::shared_ptr<SecretStore> sharedSecretStore() {
    std::lock_guard lock(sharedStoreMutex);
    auto& slot = sharedStoreSlot();
    if (!slot) slot = std::make_shared<LibsecretStore>();
    return slot;
}

void setSharedSecretStore(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(sharedStoreMutex);
    sharedStoreSlot() = std::move(store);
}

}  // namespace tolvane
