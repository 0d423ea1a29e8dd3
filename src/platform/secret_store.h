#pragma once
// Small secrets (tokens, identifiers) kept by the desktop's Secret Service,
// never in a file of ours. An item is found by its attributes; storing under
// attributes that an item already has replaces that item's secret in one
// step, so a failed store leaves the old secret in place.
//
// Every call is synchronous and may wait on D-Bus or on a person answering a
// prompt: callers run it on their own executor, never on the main thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane {

enum class SecretStoreErrorCode {
    serviceUnavailable,  // no Secret Service on the session bus (or no bus)
    locked,              // the collection is locked and could not be unlocked
    refused,             // a person dismissed the keyring's prompt (unlock, create a collection)
    notAnswering,        // the service is on the bus but did not answer in time
    notFound,            // no item has these attributes
    other,
};

struct SecretStoreError {
    SecretStoreErrorCode code = SecretStoreErrorCode::other;
    std::string message;  // the service's own words; never holds a secret

    // A sentence for the log: it carries the service's own words, which
    // mean nothing to a person (the window says localized sentences).
    std::string description() const;
};

// The outcome of an operation that yields a value: the value or an error.
template <typename T>
class SecretOutcome {
public:
    SecretOutcome(T value) : state_(std::move(value)) {}
    SecretOutcome(SecretStoreError error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    const SecretStoreError& error() const { return std::get<SecretStoreError>(state_); }
    bool failedWith(SecretStoreErrorCode code) const { return !ok() && error().code == code; }

private:
    std::variant<T, SecretStoreError> state_;
};

// The outcome of an operation that yields nothing.
struct SecretDone {};
using SecretStatus = SecretOutcome<SecretDone>;

// Attribute names and values that identify an item.
using SecretAttributes = std::map<std::string, std::string>;

// The attribute names every item of the application carries: which
// application it belongs to (its bundle identifier) and which account key.
inline constexpr const char* kSecretApplicationAttribute = "application";
inline constexpr const char* kSecretAccountAttribute = "account";

// What a search reports of an item (its secret stays in the store).
struct SecretItemInfo {
    std::string label;
    SecretAttributes attributes;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Stores `secret` in the default collection, replacing the secret of an
    // item with exactly these attributes. `label` is what keyring managers show.
    virtual SecretStatus store(const SecretAttributes& attributes, const std::string& label,
                               const std::string& secret) = 0;
    // The secret of the item with these attributes; notFound when none.
    virtual SecretOutcome<std::string> lookup(const SecretAttributes& attributes) = 0;
    // Deletes the items with these attributes; notFound when there were none.
    virtual SecretStatus remove(const SecretAttributes& attributes) = 0;
    // Every item whose attributes include these (an empty list when none).
    virtual SecretOutcome<std::vector<SecretItemInfo>> search(const SecretAttributes& attributes) = 0;

    // Asks the service something that never prompts, to learn whether it
    // answers at all before a call that may put up a prompt is sent.
    virtual SecretStatus ping() { return SecretDone{}; }
    // Abandons the calls under way where the library allows: they end with
    // an error, and a prompt they would have asked for is never shown.
    // Any thread.
    virtual void cancelPending() {}
};

// The Secret Service of the session bus, through libsecret. Items use the
// schema "com.tolvane.Tolvane.Secret" with the two attributes above; other
// attribute names are refused. A lookup that finds nothing while the
// default collection is locked unlocks it (a prompt) and looks again; a
// collection that stays locked is `locked`, never notFound.
class LibsecretStore final : public SecretStore {
public:
    SecretStatus store(const SecretAttributes& attributes, const std::string& label,
                       const std::string& secret) override;
    SecretOutcome<std::string> lookup(const SecretAttributes& attributes) override;
    SecretStatus remove(const SecretAttributes& attributes) override;
    SecretOutcome<std::vector<SecretItemInfo>> search(const SecretAttributes& attributes) override;
    SecretStatus ping() override;
    void cancelPending() override;

    // The calls under way, each with its GCancellable (held as void*: no
    // GLib in this header).
    void beginCall(void* cancellable);
    void endCall(void* cancellable);

private:
    std::mutex pendingMutex_;
    std::vector<void*> pending_;
};

// The store the application uses: the Secret Service (each call with a time
// limit, asked at most once per session: TimeLimitedSecretStore) unless
// replaced.
std::shared_ptr<SecretStore> sharedSecretStore();
// The window holds the desktop's store until it is on screen, so no keyring
// prompt comes before it; calls made meanwhile off the main thread wait.
void holdDesktopSecretStore();
void releaseDesktopSecretStore();
// The person asked to try the keyring again (Try Again): calls are sent
// again, and may prompt again, as at a new start.
void retryDesktopSecretStore();
// Replaces it (tests, tools); null restores the Secret Service.
void setSharedSecretStore(std::shared_ptr<SecretStore> store);

}  // namespace tolvane
