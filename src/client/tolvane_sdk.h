#pragma once
// The service client's process-wide consumer credential. The application
// shell installs it at launch from configuration (client_configuration.h);
// every request record and every signing reads it.

#include <optional>

#include "core/oauth_credential.h"

namespace tolvane {

class TolvaneSDK {
public:
    TolvaneSDK() = delete;
    // Thread-safe: read under a lock, so a late install never races a signing.
    static std::optional<OAuthCredential> clientCredential();
    static void setClientCredential(std::optional<OAuthCredential> credential);
};

}  // namespace tolvane
