#pragma once
// The identifier of this installation: a random UUID made on the first read
// that finds none and kept in the secret store (item "tolvaneIdentifier",
// dictionary { "ifv": identifier }).
//
// It is made once per process under a lock, so first reads on several
// threads all get the same identifier. When it cannot be saved (or the store
// could not be read) the process keeps using it from memory and tries to
// save it again on later reads; a stored identifier is never overwritten.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace tolvane {

class InstallationIdentifier {
public:
    InstallationIdentifier(std::string serviceName, std::shared_ptr<SecretStore> store);

    std::string value();

private:
    void saveIfStillMissingLocked();

    std::string serviceName_;
    std::shared_ptr<SecretStore> store_;
    std::mutex mutex_;
    std::optional<std::string> identifier_;
    bool persisted_ = false;
    bool saveFailureLogged_ = false;
};

}  // namespace tolvane
