/*
 * Builds each sign-in request: the URL from TolvaneURLs, the method, the token it is signed with,
 * and the form or body fields the step sends. The two consumer-keyed OAuth steps share oauthStep;
 * the others call TQAPIRequest::create directly. Each builder gives nullptr when a prerequisite is
 * missing, and send hands that on to the queue as it is.
 */
#include "api/signin/signin_requests.h"

#include "api/signin/signin_encoding.h"
#include "api/tq_api_stored_token.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"

namespace tolvane::TQAPI {
namespace {

// A form-encoded OAuth step carrying the consumer key as the "APIKey"
// header. Nothing without a consumer credential.
TQAPIRequestPtr oauthStep(const std::string& url, std::optional<OAuthCredential> token, MIMEType accept) {
    const auto consumer = TolvaneSDK::clientCredential();
    if (!consumer) return nullptr;
    // Both callers pass no token here, so neither step is signed with a user token; unique keeps
    // the queue from merging this step with an identical earlier one.
    auto request = TQAPIRequest::create(url, HTTPMethod::Post, std::move(token), /*unique=*/true);
    if (!request) return nullptr;
    request->setContentType(MIMEType::formURLEncoded);
    request->setAcceptType(accept);
    request->setHeaderParameter("APIKey", consumer->key);
    return request;
}

}  // namespace

TQAPIRequestPtr requestTokenRequest() {
    auto request = oauthStep(TolvaneURLs::requestTokenURL(), std::nullopt, MIMEType::formURLEncoded);
    if (!request) return nullptr;
    request->setRequireAuthHeader(true);  // consumer signature with an empty token
    // "oob" is the OAuth out-of-band callback: the verifier comes back in the password reply
    // instead of through a redirect.
    request->setBodyParameter("oauth_callback", "oob");
    // A string response, so the caller can read the form-encoded token pair with
    // parseOAuthTokenPair.
    request->responseOptions = TNSDKAPIRequestResponseOptions::string;
    return request;
}

TQAPIRequestPtr passwordLoginRequest(const std::string& email, const std::string& password,
                                     const std::optional<std::string>& mfa, const OAuthCredential& requestToken) {
    auto request = oauthStep(TolvaneURLs::authorizeWithPasswordURL(), std::nullopt, MIMEType::json);
    if (!request) return nullptr;
    request->setBodyParameter("Email", email);
    request->setBodyParameter("Password", password);
    request->setBodyParameter("Access", "Full");
    request->setBodyParameter("Permissions", "Modify");
    // Only the request token's key is sent here; its secret is used later to sign the access-token
    // step.
    request->setBodyParameter("oauth_token", requestToken.key);
    if (mfa && !mfa->empty()) request->setBodyParameter("OTPCode", *mfa);
    request->responseOptions = TNSDKAPIRequestResponseOptions::json;
    return request;
}

TQAPIRequestPtr accessTokenRequest(const std::string& verifier, const OAuthCredential& requestToken) {
    // Built without oauthStep, so it carries no APIKey header and has no consumer-credential
    // check; the request token signs it.
    auto request = TQAPIRequest::create(TolvaneURLs::accessTokenURL(), HTTPMethod::Post, requestToken,
                                        /*unique=*/true);
    if (!request) return nullptr;
    request->setContentType(MIMEType::formURLEncoded);
    request->setAcceptType(MIMEType::formURLEncoded);
    request->addParameter(TNSDKAPIParameter{"oauth_verifier", verifier});
    return request;
}

TQAPIRequestPtr loginOptionsRequest(const std::string& email) {
    const auto encoded = encodeEmailForQuery(email);
    // An address that is not UTF-8 gives nullptr rather than a malformed URL.
    if (!encoded) return nullptr;
    return TQAPIRequest::create(TolvaneURLs::apiBase() + "/api/v2/user!loginoptions?email=" + *encoded,
                                HTTPMethod::Get, storedToken());
}

TQAPIRequestPtr csrfTokenRequest() {
    return TQAPIRequest::create(TolvaneURLs::apiBase() + "/api/v2!token", HTTPMethod::Post, std::nullopt);
}

TQAPIRequestPtr passwordResetRequest(const std::string& email, const std::string& csrfToken) {
    auto request = TQAPIRequest::create(TolvaneURLs::apiBase() + "/api/v2/user!passwordresetrequest",
                                        HTTPMethod::Post, storedToken());
    if (!request) return nullptr;
    request->setBodyParameter("source", "app");
    request->setBodyParameter("email", email);
    // The CSRF token that triggerPasswordReset fetched just before travels as "_token".
    request->setBodyParameter("_token", csrfToken);
    return request;
}

}  // namespace tolvane::TQAPI
