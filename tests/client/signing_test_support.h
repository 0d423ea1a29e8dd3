/*
 * Provides the test side of OAuth 1.0a HMAC-SHA1 signing, so tests can check the client's
 * signatures against their own. The flow starts when authorizationFields splits an Authorization
 * header into name/value pairs that stay encoded. expectedSignature then decodes the six protocol
 * fields from that map with decodePercent and adds them to the caller's decoded parameters. It
 * encodes every pair with encode3986, sorts and joins them, wraps them with the method and URL
 * into the base string, and signs that with hmacSha1Base64. hmacSha1Hex gives the same MAC as
 * lowercase hex.
 */
#pragma once
// Test-side OAuth arithmetic, written apart from the client's signing code
// (OpenSSL's HMAC and base64 directly), so a test compares the client with
// an independent computation.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tolvane::test {

// Keeps ASCII letters, digits and "-._~" as they are and escapes every other byte, so a multibyte
// UTF-8 character becomes one escape per byte.
inline std::string encode3986(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char buffer[4];
            // Uses uppercase hex, so a space becomes "%20". The buffer holds '%', two digits and
            // the terminator.
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

inline std::string hmacSha1Base64(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &length);
    // A SHA-1 MAC is 20 bytes, which base64 turns into 28 characters. EVP_EncodeBlock
    // NUL-terminates them, so 64 bytes is enough and the return can read the result as a C string.
    unsigned char text[64] = {};
    EVP_EncodeBlock(text, mac, static_cast<int>(length));
    return reinterpret_cast<char*>(text);
}

inline std::string hmacSha1Hex(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &length);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        char pair[3];
        // Gives two lowercase digits per byte, so a SHA-1 MAC comes out as 40 characters.
        std::snprintf(pair, sizeof pair, "%02x", mac[i]);
        hex += pair;
    }
    return hex;
}

// The parameters of an "OAuth a="b", ..." header, values still encoded.
inline std::map<std::string, std::string> authorizationFields(const std::string& header) {
    std::map<std::string, std::string> fields;
    // Starts at the first space to skip the leading scheme word "OAuth".
    std::size_t at = header.find(' ');
    while (at != std::string::npos && at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ',')) ++at;
        auto eq = header.find("=\"", at);
        if (eq == std::string::npos) break;
        auto close = header.find('"', eq + 2);
        fields[header.substr(at, eq - at)] = header.substr(eq + 2, close - eq - 2);
        at = close + 1;
    }
    return fields;
}

inline std::string decodePercent(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Decodes an escape only when two characters follow the '%'. A trailing "%" or "%4" is
        // copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The signature the header should carry for these decoded parameters (the
// protocol ones are taken from the header itself).
inline std::string expectedSignature(const std::string& method, const std::string& baseURL,
                                     std::vector<std::pair<std::string, std::string>> parameters,
                                     const std::map<std::string, std::string>& header, const std::string& consumerSecret,
                                     const std::string& tokenSecret, std::string* baseOut = nullptr) {
    for (const char* name : {"oauth_consumer_key", "oauth_token", "oauth_nonce", "oauth_timestamp",
                             "oauth_signature_method", "oauth_version"}) {
        // at throws if the header lacks any of these fields, which fails the calling test.
        parameters.emplace_back(name, decodePercent(header.at(name)));
    }
    std::vector<std::string> items;
    for (const auto& [name, value] : parameters) items.push_back(encode3986(name) + "=" + encode3986(value));
    // Sorts whole "name=value" strings after encoding. oauth_signature is never added, so it stays
    // out of the base string.
    std::sort(items.begin(), items.end());
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : "&") + item;
    // The joined parameters are encoded a second time, so a value "a b" becomes "a%20b" and then
    // "a%2520b" in the base string.
    std::string base = encode3986(method) + "&" + encode3986(baseURL) + "&" + encode3986(joined);
    if (baseOut) *baseOut = base;
    // The key is the two encoded secrets joined by '&'. An empty token secret gives "secret&".
    return hmacSha1Base64(encode3986(consumerSecret) + "&" + encode3986(tokenSecret), base);
}

}  // namespace tolvane::test
