#pragma once
// OAuth 1.0a "Authorization" headers signed with HMAC-SHA1 (RFC 5849) over
// the method, the URL, its query, a form-encoded body and the protocol
// parameters, with the process's consumer credential.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/url_request.h"
#include "core/oauth_credential.h"

namespace tolvane {

// Signs `request` in place with the consumer credential of TolvaneSDK and
// `token` (nothing before sign-in: oauth_token is then sent empty).
// Returns false and leaves the request unchanged when there is no consumer
// credential (logged) or no URL; callers must not send such a request.
bool signRequest(URLRequest& request, const std::optional<OAuthCredential>& token,
                 const std::optional<std::string>& realm = std::nullopt);

// The parts of one signing, exposed so tests can check each step.
struct OAuthSignatureInputs {
    std::string method;
    std::string baseURL;
    std::vector<std::pair<std::string, std::string>> parameters;  // decoded, in URL/body order, protocol last
};
// The sorted, encoded parameter text and the signature base text.
std::string oauthParameterText(const std::vector<std::pair<std::string, std::string>>& parameters);
std::string oauthSignatureBase(const OAuthSignatureInputs& inputs);
// Base64 of HMAC-SHA1(base, encode(consumerSecret) & encode(tokenSecret)).
std::string oauthSignature(std::string_view signatureBase, std::string_view consumerSecret, std::string_view tokenSecret);
// Name/value pairs of a query or form text: split at "&" and "=", decoded.
// Items without "=" are left out.
std::vector<std::pair<std::string, std::string>> oauthDecodePairs(std::string_view text);

}  // namespace tolvane
