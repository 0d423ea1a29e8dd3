#pragma once
// Installs a consumer credential for the duration of a test (request
// records refuse to build without one) and removes it afterwards.

#include "client/tolvane_sdk.h"

namespace tolvane::testing {

class ScopedClientCredential {
public:
    ScopedClientCredential() : previous_(TolvaneSDK::clientCredential()) {
        TolvaneSDK::setClientCredential(OAuthCredential{"test-consumer-key", "test-consumer-secret"});
    }
    ~ScopedClientCredential() { TolvaneSDK::setClientCredential(previous_); }

private:
    std::optional<OAuthCredential> previous_;
};

}  // namespace tolvane::testing
