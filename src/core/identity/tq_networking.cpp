#include "core/identity/tq_networking.h"

#include <utility>

#include "core/identity/tq_system_utils.h"

namespace tolvane::TQNetworking {

namespace {
// Hands each call to the shared secret store of the moment, so a store
// installed later (the window's time-limited one, a test's) is the one asked.
class CurrentSecretStore final : public SecretStore {
public:
    SecretStatus store(const SecretAttributes& attributes, const std::string& label,
                       const std::string& secret) override {
        return sharedSecretStore()->store(attributes, label, secret);
    }
    SecretOutcome<std::string> lookup(const SecretAttributes& attributes) override {
        return sharedSecretStore()->lookup(attributes);
    }
    SecretStatus remove(const SecretAttributes& attributes) override { return sharedSecretStore()->remove(attributes); }
    SecretOutcome<std::vector<SecretItemInfo>> search(const SecretAttributes& attributes) override {
        return sharedSecretStore()->search(attributes);
    }
};
}  // namespace

AccessTokenStore& sharedTokenStore() {
    // Never destroyed: writes may still be queued while the process exits,
    // and static destruction order must not pull the store from under them.
    static AccessTokenStore* shared =
        new AccessTokenStore(TQSystemUtils::hostAppBundleIdentifier(), std::make_shared<CurrentSecretStore>());
    return *shared;
}

SessionToken& sessionToken() {
    static SessionToken* shared = new SessionToken(sharedTokenStore());
    return *shared;
}

std::optional<OAuthCredential> token() { return sessionToken().token(); }

SecretOutcome<std::optional<OAuthCredential>> readToken() { return sharedTokenStore().readToken(); }

void setToken(std::optional<OAuthCredential> token, AccessTokenStore::Completion completion) {
    sessionToken().setToken(std::move(token), std::move(completion));
}

void clearToken(AccessTokenStore::Completion completion) { sessionToken().setToken(std::nullopt, std::move(completion)); }

SecretStatus setTokenAndWait(const std::optional<OAuthCredential>& token) {
    return sessionToken().setTokenAndWait(token);
}

SecretStatus clearTokenAndWait() { return sessionToken().setTokenAndWait(std::nullopt); }

}  // namespace tolvane::TQNetworking
