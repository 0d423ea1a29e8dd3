#pragma once
// The identifier of this installation: a random UUID made on the first read
// that finds none and kept in the secret store (item "tolvaneIdentifier",
// dictionary { "ifv": identifier }).
//
// It is made once per process under a lock, so first reads on several
// threads all get the same identifier. A store that cannot be read is asked
// again a few times (a keyring daemon that is still starting) before a new
// identifier is made: making one while a stored one exists would give one
// installation two. When the store stays unreadable the new identifier is
// provisional: it answers until the store can be read, and then a stored
// identifier takes its place and is never overwritten; when none is stored,
// the provisional one is saved. An identifier that cannot be saved is kept
// in memory and saved on a later read.
//
// A keyring that refused (a dismissed prompt: not unlocked, no collection
// made) is not asked again this run, so the identifier lives only until the
// process quits; whoever listens (the window) is told so once per identifier.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace tolvane {

class InstallationIdentifier {
public:
    // The waits before each repeated read of an unreadable store.
    static inline const std::vector<std::chrono::milliseconds> defaultReadRetryWaits{std::chrono::milliseconds(100),
                                                                                   std::chrono::milliseconds(400)};

    InstallationIdentifier(std::string serviceName, std::shared_ptr<SecretStore> store,
                           std::vector<std::chrono::milliseconds> readRetryWaits = defaultReadRetryWaits);

    std::string value();

    // Told, on the reading thread, that an identifier could not be saved
    // because the keyring refused (locked or refused). Process-wide; empty
    // stops the telling. A refusal met while nobody listened is told to the
    // next listener set, once.
    using NotSavedListener = std::function<void(SecretStoreErrorCode)>;
    static void setNotSavedListener(NotSavedListener listener);

private:
    void settleLocked();
    // Tells the listener once when the keyring's answer was a refusal.
    void noteFailureLocked(const SecretStoreError& error);

    std::string serviceName_;
    std::shared_ptr<SecretStore> store_;
    std::vector<std::chrono::milliseconds> readRetryWaits_;
    std::mutex mutex_;
    std::optional<std::string> identifier_;
    bool persisted_ = false;  // identifier_ is the stored one
    bool saveFailureLogged_ = false;
    bool notSavedTold_ = false;
};

}  // namespace tolvane
