#pragma once
// The three OAuth 1.0a steps of a password sign-in (request token,
// authorisation with e-mail, password and one-time code, access token)
// built and chained on the request runner, plus a plain user request. A
// worked example of the client layer on its own.

#include <memory>
#include <optional>
#include <string>

#include "client/api_runner.h"

namespace tolvane {

class TolvaneExampleAPI {
public:
    TolvaneExampleAPI() = delete;

    static std::shared_ptr<TNSDKAPIRequest> requestTokenRequest();
    static std::shared_ptr<TNSDKAPIRequest> authorizeWithPasswordRequest(const std::string& email,
                                                                         const std::string& password,
                                                                         const std::optional<std::string>& otpCode,
                                                                         const OAuthCredential& requestToken);
    static std::shared_ptr<TNSDKAPIRequest> accessTokenRequest(const std::string& verifier,
                                                               const OAuthCredential& requestToken);
    // Nothing when no consumer credential is installed.
    static std::shared_ptr<TNSDKAPIRequestChain> signInChain(const std::string& email, const std::string& password,
                                                             const std::optional<std::string>& otpCode);
    static std::shared_ptr<TNSDKAPIRequest> userRequest(const std::string& nickname,
                                                        const std::optional<OAuthCredential>& token);

    // "oauth_token=..&oauth_token_secret=.." to a credential; nothing unless
    // both are present.
    static std::optional<OAuthCredential> token(const std::string& reply);
};

}  // namespace tolvane
