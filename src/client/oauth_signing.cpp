/*
 * Signs requests with OAuth 1.0a HMAC-SHA1. signRequest gathers the method, the URL before its
 * "?", the decoded query pairs and, for a form body held in memory, the body pairs. It then
 * appends the six protocol parameters, passes everything through oauthSignatureBase (which sorts
 * and encodes via oauthParameterText) and oauthSignature, and writes the Authorization header. The
 * nonce and timestamp are made once and used both in the signed text and in the header, so the two
 * always agree. The helper functions depend only on their arguments.
 */
#include "client/oauth_signing.h"
#include "core/string_helpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "client/digest.h"
#include "client/percent_encoding.h"
#include "client/tolvane_sdk.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/system_log.h"
#include "platform/uuid.h"

namespace tolvane {

namespace {

// A random version-4 UUID in upper-case hexadecimal, 8-4-4-4-12.
std::string makeNonce() { return makeRandomUUIDString(); }

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
}  // namespace

std::vector<std::pair<std::string, std::string>> oauthDecodePairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Empty text yields no pairs, rather than one empty item that would be skipped anyway.
    if (text.empty()) return pairs;
    for (auto item : splitText(text, '&')) {
        auto parts = splitText(item, '=');
        if (parts.size() < 2) continue;  // no "=": nothing sound to sign
        pairs.emplace_back(oauthPercentDecode(parts[0]), oauthPercentDecode(parts[1]));
    }
    return pairs;
}

std::string oauthParameterText(const std::vector<std::pair<std::string, std::string>>& parameters) {
    std::vector<std::string> encoded;
    encoded.reserve(parameters.size());
    // Encoding happens before sorting, so the order follows the encoded bytes: {("b","2"), ("a","1
    // x")} gives "a=1%20x&b=2".
    for (const auto& [name, value] : parameters) encoded.push_back(oauthPercentEncode(name) + "=" + oauthPercentEncode(value));
    // Whole "name=value" texts are compared, so "a1=x" sorts before "a=y".
    std::sort(encoded.begin(), encoded.end());
    std::string text;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (i) text.push_back('&');
        text += encoded[i];
    }
    return text;
}

std::string oauthSignatureBase(const OAuthSignatureInputs& inputs) {
    return oauthPercentEncode(inputs.method) + "&" + oauthPercentEncode(inputs.baseURL) + "&" +
           oauthPercentEncode(oauthParameterText(inputs.parameters));
}

std::string oauthSignature(std::string_view signatureBase, std::string_view consumerSecret, std::string_view tokenSecret) {
    // The "&" stays even when the token secret is empty: consumer secret "s" with no token gives
    // the key "s&".
    std::string key = oauthPercentEncode(consumerSecret) + "&" + oauthPercentEncode(tokenSecret);
    return base64Encode(hmac(HashAlgorithm::sha1, key, signatureBase));
}

bool signRequest(URLRequest& request, const std::optional<OAuthCredential>& token, const std::optional<std::string>& realm) {
    auto consumer = TolvaneSDK::clientCredential();
    if (!consumer) {
        systemLogGeneral(LogLevel::error,
                         "ERROR: URLRequest::sign failed: TolvaneSDK.clientCredential must be set before using the SDK");
        return false;
    }
    if (request.url.empty()) return false;

    OAuthSignatureInputs inputs;
    // An empty method is signed as GET.
    inputs.method = request.httpMethod.empty() ? "GET" : request.httpMethod;
    auto pieces = splitText(request.url, '?');
    inputs.baseURL = std::string(pieces[0]);
    std::string query;
    // Text after the first "?" is the query; any further "?" pieces are joined back with "?",
    // dropping empty pieces and any piece equal to the base.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].empty() || pieces[i] == pieces[0]) continue;
        if (!query.empty()) query.push_back('?');
        query += pieces[i];
    }
    inputs.parameters = oauthDecodePairs(query);

    // Body pairs are signed only for an in-memory body whose content type is exactly the form type
    // and whose bytes are all ASCII; for file bodies, other types and non-ASCII bodies the body's
    // content is not part of the signature.
    if (request.httpBody && !request.httpBodyFile &&
        request.value(HeaderField::contentType) == std::optional<std::string>("application/x-www-form-urlencoded") &&
        isASCII(*request.httpBody)) {
        for (auto& pair : oauthDecodePairs(*request.httpBody)) inputs.parameters.push_back(std::move(pair));
    }

    const std::string tokenKey = token ? token->key : std::string();
    const std::string nonce = makeNonce();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(currentClock().now().time_since_epoch()).count();
    const std::string timestamp = std::to_string(seconds);
    inputs.parameters.emplace_back("oauth_consumer_key", consumer->key);
    inputs.parameters.emplace_back("oauth_signature_method", "HMAC-SHA1");
    inputs.parameters.emplace_back("oauth_version", "1.0");
    // Always added, as an empty value before sign-in, so the signature base and the header agree
    // on oauth_token.
    inputs.parameters.emplace_back("oauth_token", tokenKey);
    inputs.parameters.emplace_back("oauth_nonce", nonce);
    inputs.parameters.emplace_back("oauth_timestamp", timestamp);

    const std::string signature =
        oauthSignature(oauthSignatureBase(inputs), consumer->secret, token ? token->secret : std::string());

    // The realm is not among the signed parameters and is written as given, without
    // percent-encoding; oauth_signature is not part of the signed text either, since it is
    // computed from that text.
    std::string header = fmt::format(
        "OAuth realm=\"{}\", oauth_consumer_key=\"{}\", oauth_token=\"{}\", oauth_nonce=\"{}\", "
        "oauth_timestamp=\"{}\", oauth_signature_method=\"HMAC-SHA1\", oauth_version=\"1.0\", "
        "oauth_signature=\"{}\"",
        realm.value_or(""), oauthPercentEncode(consumer->key), oauthPercentEncode(tokenKey), oauthPercentEncode(nonce),
        oauthPercentEncode(timestamp), oauthPercentEncode(signature));
    request.setValue(std::move(header), HeaderField::authorization);
    return true;
}

}  // namespace tolvane
