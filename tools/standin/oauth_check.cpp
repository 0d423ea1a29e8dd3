#include "standin/oauth_check.h"

#include <algorithm>
#include <cctype>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tolvane::standin {

std::string rfc3986Encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // Only the unreserved characters pass unchanged; every other byte becomes %XX with
        // upper-case hex, e.g. a space gives "%20" and the UTF-8 bytes of "é" give "%C3%A9".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Four bytes hold the '%', two hex digits and snprintf's terminator.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded; "100%" or "%4G" are kept as they are,
        // and '+' is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Pairs decodePairs(std::string_view text) {
    Pairs pairs;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view item = text.substr(0, amp);
        // For the last item amp is npos, so substr(0, npos) takes the rest and the view is emptied
        // to end the loop.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        auto eq = item.find('=');
        // "a=" still gives a pair, with an empty value.
        if (eq == std::string_view::npos) continue;
        pairs.emplace_back(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
    }
    return pairs;
}

std::optional<Pairs> parseAuthorization(std::string_view header) {
    // The scheme must match exactly, case and single space included.
    if (!header.starts_with("OAuth ")) return std::nullopt;
    header.remove_prefix(6);
    Pairs pairs;
    while (!header.empty()) {
        while (!header.empty() && (header.front() == ' ' || header.front() == ',')) header.remove_prefix(1);
        if (header.empty()) break;
        // Names are kept raw up to the first `="`; one parameter without a quoted value or without
        // its closing quote rejects the whole header.
        auto eq = header.find("=\"");
        if (eq == std::string_view::npos) return std::nullopt;
        auto close = header.find('"', eq + 2);
        if (close == std::string_view::npos) return std::nullopt;
        pairs.emplace_back(std::string(header.substr(0, eq)), percentDecode(header.substr(eq + 2, close - eq - 2)));
        header.remove_prefix(close + 1);
    }
    return pairs;
}

CheckResult checkSignature(const SignedRequest& request, const SecretLookup& consumerSecret,
                           const SecretLookup& tokenSecret) {
    CheckResult result;
    auto header = parseAuthorization(request.authorization);
    if (!header) {
        result.reason = "Authorization is not an OAuth header";
        return result;
    }
    std::string signature, consumerKey, method;
    bool hasToken = false;
    // Header parameters go after the query and body pairs; their order does not matter because the
    // encoded items are sorted below.
    Pairs parameters = request.queryAndBody;
    for (const auto& [name, value] : *header) {
        // oauth_signature and realm stay out of the base string, as OAuth 1.0a requires.
        if (name == "oauth_signature") {
            signature = value;
        } else if (name != "realm") {
            parameters.emplace_back(name, value);
            if (name == "oauth_consumer_key") consumerKey = value;
            if (name == "oauth_token") result.token = value, hasToken = true;
            if (name == "oauth_signature_method") method = value;
        }
    }
    // A request without an oauth_token parameter fails here, so requests signed with the consumer
    // alone are never accepted.
    if (method != "HMAC-SHA1" || !hasToken) {
        result.reason = "missing oauth_token or not HMAC-SHA1";
        return result;
    }
    auto consumer = consumerSecret(consumerKey);
    if (!consumer) {
        result.reason = "unknown consumer";
        return result;
    }
    // An oauth_token given as "" counts as present but skips the token lookup and signs with an
    // empty token secret.
    std::optional<std::string> tokenSide = result.token.empty() ? std::optional<std::string>("") : tokenSecret(result.token);
    if (!tokenSide) {
        result.reason = "unknown token";
        return result;
    }

    std::vector<std::string> items;
    for (const auto& [name, value] : parameters) items.push_back(rfc3986Encode(name) + "=" + rfc3986Encode(value));
    // Items are sorted as whole encoded "name=value" strings.
    std::sort(items.begin(), items.end());
    std::string normalized;
    for (const auto& item : items) normalized += (normalized.empty() ? "" : "&") + item;
    // The normalized parameters are encoded a second time, so their '&' and '=' become %26 and %3D
    // inside the base string.
    std::string base = rfc3986Encode(request.method) + "&" + rfc3986Encode(request.baseURL) + "&" + rfc3986Encode(normalized);
    // With an empty token secret the key ends in '&', e.g. consumer secret "s" gives "s&".
    std::string key = rfc3986Encode(*consumer) + "&" + rfc3986Encode(*tokenSide);

    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(base.data()),
         base.size(), mac, &length);
    // A SHA-1 MAC is 20 bytes, which EVP_EncodeBlock turns into 28 Base64 characters plus a
    // terminator, well within 64.
    unsigned char encoded[64] = {};
    EVP_EncodeBlock(encoded, mac, static_cast<int>(length));
    // The header value was already percent-decoded, so a client that sends the signature
    // percent-encoded still matches.
    if (signature != reinterpret_cast<char*>(encoded)) {
        result.reason = "signature mismatch";
        return result;
    }
    result.valid = true;
    return result;
}

}  // namespace tolvane::standin
