/*
 * Builds the requests of a password sign-in and of a user read on the request runner, and links
 * the three sign-in requests into a chain. Each builder returns null when TNSDKAPIRequest::create
 * does, sets the content and accept types, the body parameters and the APIKey header, and leaves
 * sending to the runner. signInChain starts with the request-token request alone; each reply's
 * handler takes what it needs from the reply and appends the next request, so the chain grows one
 * step at a time and stops growing at the first failure. token() turns the form-encoded
 * request-token reply into the credential the later steps use.
 */
#include "client/example_api.h"

#include "client/percent_encoding.h"
#include "client/tolvane_urls.h"

namespace tolvane {

namespace {
// The header carries the credential's key and is set only when the request has credentials;
// without them the request goes with no APIKey header.
void addConsumerKeyHeader(TNSDKAPIRequest& request) {
    if (request.credentials) request.setHeaderParameter("APIKey", request.credentials->key);
}
}  // namespace

std::shared_ptr<TNSDKAPIRequest> TolvaneExampleAPI::requestTokenRequest() {
    // Created without a token, so this first step is signed with the consumer credential alone;
    // the callback is the fixed value "oob", and the verifier then comes from the authorisation
    // reply's JSON (see signInChain).
    auto request = TNSDKAPIRequest::create(TolvaneURLs::requestTokenURL(), HTTPMethod::Post, std::nullopt);
    if (!request) return nullptr;
    request->setContentType(MIMEType::formURLEncoded);
    request->setAcceptType(MIMEType::formURLEncoded);
    request->setBodyParameter("oauth_callback", ParameterValue("oob"));
    addConsumerKeyHeader(*request);
    request->setRequireAuthHeader(true);
    // A text response, because the chain's handler reads the form-encoded token pair from the
    // reply text.
    request->responseOptions = TNSDKAPIRequestResponseOptions::string;
    return request;
}

std::shared_ptr<TNSDKAPIRequest> TolvaneExampleAPI::authorizeWithPasswordRequest(const std::string& email,
                                                                                 const std::string& password,
                                                                                 const std::optional<std::string>& otpCode,
                                                                                 const OAuthCredential& requestToken) {
    auto request = TNSDKAPIRequest::create(TolvaneURLs::authorizeWithPasswordURL(), HTTPMethod::Post, std::nullopt);
    if (!request) return nullptr;
    request->setContentType(MIMEType::formURLEncoded);
    request->setAcceptType(MIMEType::json);
    request->setBodyParameter("Password", ParameterValue(password));
    request->setBodyParameter("Email", ParameterValue(email));
    request->setBodyParameter("Access", ParameterValue("Full"));
    request->setBodyParameter("Permissions", ParameterValue("Modify"));
    request->setBodyParameter("oauth_token", ParameterValue(requestToken.key));
    // An absent or empty code leaves OTPCode out of the body entirely.
    if (otpCode && !otpCode->empty()) request->setBodyParameter("OTPCode", ParameterValue(*otpCode));
    addConsumerKeyHeader(*request);
    request->responseOptions = TNSDKAPIRequestResponseOptions::json;
    return request;
}

std::shared_ptr<TNSDKAPIRequest> TolvaneExampleAPI::accessTokenRequest(const std::string& verifier,
                                                                       const OAuthCredential& requestToken) {
    // Signed with the request token, so its secret joins the consumer secret in the signing key.
    auto request = TNSDKAPIRequest::create(TolvaneURLs::accessTokenURL(), HTTPMethod::Post, requestToken);
    if (!request) return nullptr;
    request->setContentType(MIMEType::formURLEncoded);
    request->setAcceptType(MIMEType::formURLEncoded);
    request->addParameter({"oauth_verifier", ParameterValue(verifier)});
    addConsumerKeyHeader(*request);
    return request;
}

// Steps: request token (text reply) → authorisation (JSON reply with "verifier") → access token;
// each step is appended only from inside the previous step's handler.
std::shared_ptr<TNSDKAPIRequestChain> TolvaneExampleAPI::signInChain(const std::string& email, const std::string& password,
                                                                     const std::optional<std::string>& otpCode) {
    auto first = requestTokenRequest();
    if (!first) return nullptr;
    auto chain = std::make_shared<TNSDKAPIRequestChain>();
    // The handlers hold the chain only weakly; once its last owner drops it, lock() fails and the
    // handler adds nothing.
    std::weak_ptr<TNSDKAPIRequestChain> weakChain = chain;
    chain->addRequest(first, [weakChain, email, password, otpCode](bool success, const auto&, const auto&,
                                                                    const std::optional<std::string>& text, const auto&,
                                                                    const std::optional<ClientError>& error) {
        auto chain = weakChain.lock();
        // A failure, an error or a missing reply text ends the chain after this step, since no
        // further request is appended.
        if (!chain || !success || error || !text) return;
        auto requestToken = token(*text);
        if (!requestToken) return;
        auto authorize = authorizeWithPasswordRequest(email, password, otpCode, *requestToken);
        if (!authorize) return;
        chain->addRequest(authorize, [weakChain, requestToken](bool success, const auto&,
                                                               const std::optional<nlohmann::json>& json, const auto&,
                                                               const auto&, const std::optional<ClientError>& error) {
            auto chain = weakChain.lock();
            if (!chain || !success || error || !json) return;
            // The verifier must be a JSON string; a missing key or a value of another type stops
            // the chain here.
            auto verifier = json->find("verifier");
            if (verifier == json->end() || !verifier->is_string()) return;
            auto access = accessTokenRequest(verifier->get<std::string>(), *requestToken);
            if (!access) return;
            // The last step adds nothing: the runner's completion gets its reply.
            chain->addRequest(access, [](bool, const auto&, const auto&, const auto&, const auto&, const auto&) {});
        });
    });
    return chain;
}

std::shared_ptr<TNSDKAPIRequest> TolvaneExampleAPI::userRequest(const std::string& nickname,
                                                                const std::optional<OAuthCredential>& token) {
    // For example, nickname "bob" gives base + "/user/bob", while an empty nickname or one with
    // white space gives base + "/user".
    std::string url = TolvaneURLs::apiV2Base() + "/user";
    if (isUsableName(nickname)) url += "/" + nickname;
    return TNSDKAPIRequest::create(url, HTTPMethod::Get, token);
}

std::optional<OAuthCredential> TolvaneExampleAPI::token(const std::string& reply) {
    std::optional<std::string> key;
    std::optional<std::string> secret;
    std::size_t start = 0;
    // Using "<=" makes the loop also visit the empty item after a trailing "&"; an empty reply is
    // visited once as one empty item, which adds nothing.
    while (start <= reply.size()) {
        auto end = reply.find('&', start);
        std::string item = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto equals = item.find('=');
        if (equals != std::string::npos) {
            std::string name = item.substr(0, equals);
            std::string value = item.substr(equals + 1);
            // A value keeps only its text up to any further "=" and is then percent-decoded; a
            // name that appears twice takes its last value.
            value = value.substr(0, value.find('='));
            if (name == "oauth_token") key = oauthPercentDecode(value);
            if (name == "oauth_token_secret") secret = oauthPercentDecode(value);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Example: "oauth_token=ab&oauth_token_secret=c%2Bd&oauth_callback_confirmed=true" gives key
    // "ab" and secret "c+d". A name that is present with an empty value still counts as present.
    if (!key || !secret) return std::nullopt;
    return OAuthCredential{*key, *secret};
}

}  // namespace tolvane
